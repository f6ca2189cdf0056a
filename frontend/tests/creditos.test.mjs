// The credits under the account panel in chromium against the stand-in
// bridge: the balance and its refresh, the history, the packs and the
// checkout; pictures in every language, light and dark.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { arrancar, captura, emitir, esperarLlamada, llamadas } from './entorno.mjs';

let e;
before(async () => {
  e = await arrancar();
});
after(async () => {
  await e?.cerrar();
});

const ana = { id: '123e4567-e89b-12d3-a456-426614174000', address: 'ana@example.com', provider: 'email' };
const bo = { id: '223e4567-e89b-12d3-a456-426614174000', address: 'bo@example.com', provider: 'google' };
const saldo = {
  permanent: 320,
  free_remaining: 7,
  free_limit: 20,
  purchases: [
    { quantity: 300, created_at: '2026-12-01T10:00:00Z', amount: 899 },
    { quantity: 50, created_at: '2026-11-20T10:00:00Z', amount: 149 },
  ],
};

async function abrirCreditos(config = {}, opciones = {}) {
  const p = await e.abrir('index.html', { usuario: ana, ...config }, opciones);
  await p.waitForSelector('main[data-section]', { state: 'attached' });
  await p.click('[data-seccion="account"]');
  await p.waitForSelector('[data-creditos]');
  return p;
}

const cifra = (p, k) => p.locator(`[data-cifra="${k}"]`).textContent();
const lecturas = async (p) => (await llamadas(p, 'account_credits')).length;

describe('credits', () => {
  it('shows the defaults until the balance arrives, then the balance and its history', async () => {
    const p = await abrirCreditos({ saldo, respuestas: { account_credits: { retraso: 800 } } });
    assert.equal(await cifra(p, 'permanente'), '0');
    assert.equal(await cifra(p, 'gratis'), '20');
    assert.equal(await cifra(p, 'limite'), '/ 20 imágenes');
    await p.getByRole('button', { name: 'Historial de compras' }).click();
    await p.getByText('Todavía no hay compras').waitFor();
    await p.waitForFunction(() => document.querySelector('[data-cifra="permanente"]').textContent === '320');
    assert.equal(await p.locator('.credito-barra span').evaluate((el) => el.style.width), '35%');
    const lineas = await p.locator('.creditos-historial li').evaluateAll((ls) => ls.map((l) => [l.children[0].textContent, l.children[2].textContent]));
    assert.deepEqual(lineas, [
      ['300 imágenes', '$8.99'],
      ['50 imágenes', '$1.49'],
    ]);
    assert.deepEqual(p.errores, []);
  });

  it('counts a free limit of 0 as 20 for the bar only', async () => {
    const p = await abrirCreditos({ saldo: { free_remaining: 10, free_limit: 0 } });
    await p.waitForFunction(() => document.querySelector('[data-cifra="limite"]').textContent === '/ 0 imágenes');
    assert.equal(await p.locator('.credito-barra span').evaluate((el) => el.style.width), '50%');
  });

  it('a failed read shows the alert and keeps the balance; the next read on focus clears it', async () => {
    const p = await abrirCreditos({ saldo });
    await p.waitForFunction(() => document.querySelector('[data-cifra="permanente"]').textContent === '320');
    await p.evaluate(() => (window.__fake.respuestas.account_credits = { error: '额度服务暂不可用，请稍后重试' }));
    await p.evaluate(() => window.dispatchEvent(new Event('focus')));
    await p.getByRole('alert').getByText('No se pudo sincronizar la cuota. Inténtalo de nuevo.').waitFor();
    assert.equal(await cifra(p, 'permanente'), '320');
    await p.evaluate(() => (window.__fake.respuestas.account_credits = {}));
    await p.evaluate(() => window.dispatchEvent(new Event('focus')));
    await p.getByRole('alert').waitFor({ state: 'detached' });
  });

  it('reads every 5 s while visible, skips while hidden and reads at once when visible again', async () => {
    const p = await abrirCreditos({ saldo });
    await esperarLlamada(p, 'account_credits', 2);
    await p.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => window.__visibilidad ?? 'visible' });
      window.__visibilidad = 'hidden';
      document.dispatchEvent(new Event('visibilitychange'));
    });
    const antes = await lecturas(p);
    await p.waitForTimeout(5600);
    assert.equal(await lecturas(p), antes);
    await p.evaluate(() => {
      window.__visibilidad = 'visible';
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await esperarLlamada(p, 'account_credits', antes + 1);
  });

  it('signing in as another user clears the balance at once and reads the new one', async () => {
    const p = await abrirCreditos({ saldo });
    await p.waitForFunction(() => document.querySelector('[data-cifra="permanente"]').textContent === '320');
    await p.evaluate((u) => {
      window.__fake.usuario = u;
      window.__fake.saldo = { permanent: 5 };
      window.__fake.respuestas.account_credits = { retraso: 800 };
    }, bo);
    await emitir(p, 'quilmark://auth-changed', null);
    await p.waitForFunction(() => document.querySelector('[data-cifra="permanente"]')?.textContent === '0');
    await p.waitForFunction(() => document.querySelector('[data-cifra="permanente"]')?.textContent === '5');
  });

  it('opens the checkout for the chosen pack and shows its own failure text', async () => {
    const p = await abrirCreditos({ respuestas: { open_credit_checkout: { valor: null, retraso: 600 } } });
    const tickets = p.locator('.ticket');
    assert.deepEqual(await tickets.evaluateAll((ts) => ts.map((t) => t.getAttribute('aria-label'))), [
      '50 imágenes $1.49',
      '100 imágenes $2.99',
      '300 imágenes $8.99',
      '500 imágenes $13.49',
      '1000 imágenes $26.99',
    ]);
    assert.equal(await p.locator('.ticket .ticket-descuento').count(), 2);
    assert.equal(await tickets.nth(0).getAttribute('aria-pressed'), 'true');
    await p.getByRole('button', { name: '500 imágenes $13.49' }).click();
    await p.getByRole('button', { name: 'Pagar ahora' }).click();
    await p.getByRole('button', { name: 'Abriendo pago…' }).waitFor();
    assert.equal(await tickets.nth(0).isDisabled(), true);
    await p.getByRole('button', { name: 'Abriendo pago…' }).click({ force: true });
    await p.getByRole('button', { name: 'Pagar ahora' }).waitFor();
    assert.deepEqual(await llamadas(p, 'open_credit_checkout').then((l) => l.map((x) => x.args)), [{ quantity: 500 }]);

    await p.evaluate(() => (window.__fake.respuestas.open_credit_checkout = { error: '支付链接无效' }));
    await p.getByRole('button', { name: 'Pagar ahora' }).click();
    await p.getByRole('alert').getByText('No se pudo abrir el pago. Inténtalo de nuevo.').waitFor();
    await p.getByRole('button', { name: '100 imágenes $2.99' }).click();
    await p.getByRole('alert').waitFor({ state: 'detached' });
  });

  it('says the AI service is not configured when the balance answers so', async () => {
    const p = await abrirCreditos({ sinServicioAi: true, ajustes: { language: 'en' } });
    await p.getByRole('alert').getByText('AI is not configured in this version').waitFor();
  });

  it('writes pictures of the credits in every language, light and dark', async () => {
    const hechas = [];
    for (const idioma of ['es', 'en', 'zh-CN'])
      for (const tema of ['claro', 'oscuro']) {
        const p = await abrirCreditos({ saldo, ajustes: { language: idioma, theme: tema } });
        await p.waitForFunction(() => document.querySelector('[data-cifra="permanente"]').textContent === '320');
        await p.locator('[data-creditos]').scrollIntoViewIfNeeded();
        hechas.push(await captura(p, `main-creditos-${idioma}-${tema}.png`));
        await p.locator('.creditos-pestanas button').nth(1).click();
        hechas.push(await captura(p, `main-creditos-historial-${idioma}-${tema}.png`));
        await p.context().close();
      }
    const estrecha = await abrirCreditos({ saldo }, { viewport: { width: 540, height: 760 } });
    await estrecha.locator('.ticket').first().scrollIntoViewIfNeeded();
    hechas.push(await captura(estrecha, 'main-creditos-estrecha.png'));
    for (const f of hechas) assert.ok(statSync(f).size > 1000, f);
  });
});
