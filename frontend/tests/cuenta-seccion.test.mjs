// The account section of the main window in chromium against the stand-in
// bridge: the sign-in screens, code flows, cooldowns, Google and the panel.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { arrancar, emitir, esperarLlamada, llamadas } from './entorno.mjs';

let e;
before(async () => {
  e = await arrancar();
});
after(async () => {
  await e?.cerrar();
});

const ana = { id: '123e4567-e89b-12d3-a456-426614174000', address: 'ana@example.com', provider: 'email' };

async function abrirCuenta(respuestas = {}) {
  const p = await e.abrir('index.html', { respuestas: { auth_session: { valor: null }, auth_cancel_flow: { valor: null }, ...respuestas } });
  await p.waitForSelector('main[data-section]', { state: 'attached' });
  await p.click('[data-seccion="account"]');
  return p;
}

describe('account section', () => {
  it('signs in through its form and shows the panel; signing out loads again', async () => {
    const p = await abrirCuenta({ auth_sign_in: { valor: ana, retraso: 1000 }, auth_sign_out: { valor: null } });
    await p.getByRole('heading', { name: 'Iniciar sesión' }).waitFor();
    await p.getByPlaceholder('Correo electrónico').fill('  ana@example.com ');
    await p.getByLabel('Contraseña', { exact: true }).fill('secreto');
    await p.locator('form button[type=submit]').click();
    await p.getByText('Procesando…').waitFor();
    await p.getByText('ana@example.com').waitFor();
    const [llamada] = await esperarLlamada(p, 'auth_sign_in');
    assert.deepEqual(llamada.args, { email: 'ana@example.com', password: 'secreto' });
    assert.equal(await p.locator('.cuenta-emblema').textContent(), 'A');
    await p.getByRole('button', { name: 'Cerrar sesión' }).click();
    await esperarLlamada(p, 'auth_sign_out');
    await p.getByRole('heading', { name: 'Iniciar sesión' }).waitFor();
    assert.deepEqual(p.errores, []);
  });

  it('follows auth-changed, shows codes as texts and offers a retry', async () => {
    const p = await abrirCuenta();
    await p.getByRole('heading', { name: 'Iniciar sesión' }).waitFor();
    await p.evaluate((u) => (window.__fake.respuestas.auth_session = { valor: u }), { ...ana, address: '', provider: 'google' });
    await emitir(p, 'quilmark://auth-changed', null);
    await p.getByText('Cuenta de Google').waitFor();
    await p.evaluate(() => (window.__fake.respuestas.auth_session = { error: 'auth_network' }));
    await emitir(p, 'quilmark://auth-changed', null);
    await p.getByRole('alert').getByText('No se pudo conectar. Comprueba la red y vuelve a intentarlo').waitFor();
    await p.evaluate(() => (window.__fake.respuestas.auth_session = { valor: null }));
    await p.getByRole('button', { name: 'Reintentar' }).click();
    await p.getByRole('alert').waitFor({ state: 'detached' });
  });

  it('says sign-in is unavailable when no service is configured', async () => {
    const p = await abrirCuenta({ auth_session: { error: 'auth_unavailable' } });
    await p.getByText('El inicio de sesión no está disponible en esta versión').waitFor();
    assert.equal(await p.locator('form').count(), 0);
  });

  it('signs up with a code, keeps the cooldown across screens and keeps only digits', async () => {
    const p = await abrirCuenta({ auth_sign_up: { valor: null }, auth_verify_signup: { valor: ana } });
    await p.getByRole('button', { name: 'Crear cuenta' }).click();
    await p.getByRole('heading', { name: 'Crea tu cuenta' }).waitFor();
    await p.getByPlaceholder('Correo electrónico').fill('ana@example.com');
    await p.getByLabel('Contraseña', { exact: true }).fill('longenough');
    await p.getByLabel('Confirmar contraseña').fill('different1');
    await p.locator('form button[type=submit]').click();
    await p.getByText('Las contraseñas no coinciden').waitFor();
    assert.equal((await llamadas(p, 'auth_sign_up')).length, 0);
    await p.getByLabel('Confirmar contraseña').fill('longenough');
    await p.locator('form button[type=submit]').click();
    await p.getByRole('heading', { name: 'Verifica tu correo' }).waitFor();
    await p.getByText('Código enviado a ana@example.com').waitFor();
    const reenviar = p.getByRole('button', { name: /Reenviar código \(\d+s\)/ });
    assert.equal(await reenviar.isDisabled(), true);
    const codigo = p.getByPlaceholder('Código de verificación');
    await codigo.pressSequentially('12-34 5');
    assert.equal(await codigo.inputValue(), '12345');
    assert.equal(await p.locator('form button[type=submit]').isDisabled(), true);
    // Back to login and on to sign-up: still held back.
    await p.getByRole('button', { name: 'Volver a iniciar sesión' }).click();
    await p.getByRole('button', { name: 'Crear cuenta' }).click();
    await p.getByRole('button', { name: /Enviar código \(\d+s\)/ }).waitFor();
    assert.ok((await llamadas(p, 'auth_cancel_flow')).length >= 2);
  });

  it('recovers a password and shows the notice', async () => {
    const p = await abrirCuenta({
      auth_send_recovery: { valor: null },
      auth_verify_recovery: { valor: null },
      auth_reset_password: { valor: { sessionsCleared: false } },
    });
    await p.getByRole('button', { name: '¿Olvidaste tu contraseña?' }).click();
    await p.getByPlaceholder('Correo electrónico').fill('ana@example.com');
    await p.locator('form button[type=submit]').click();
    await p.getByText('Si el correo está registrado, recibirás un código en ana@example.com').waitFor();
    await p.getByPlaceholder('Código de verificación').fill('123456');
    await p.locator('form button[type=submit]').click();
    await p.getByRole('heading', { name: 'Elige una contraseña nueva' }).waitFor();
    await p.getByLabel('Contraseña nueva').fill('newpassword');
    await p.getByLabel('Confirmar contraseña').fill('newpassword');
    await p.locator('form button[type=submit]').click();
    await p.getByText('Contraseña actualizada, pero no se pudieron cerrar todas las sesiones. Inicia sesión de nuevo').waitFor();
    assert.equal(await p.getByPlaceholder('Correo electrónico').inputValue(), 'ana@example.com');
    const [reset] = await esperarLlamada(p, 'auth_reset_password');
    assert.deepEqual(reset.args, { password: 'newpassword' });
  });

  it('offers the verification e-mail after auth_unconfirmed until the address is edited', async () => {
    const p = await abrirCuenta({ auth_sign_in: { error: 'auth_unconfirmed' } });
    await p.getByPlaceholder('Correo electrónico').fill('bo@example.com');
    await p.getByLabel('Contraseña', { exact: true }).fill('x');
    await p.locator('form button[type=submit]').click();
    await p.getByText('Confirma tu correo antes de iniciar sesión').waitFor();
    const enlace = p.getByRole('button', { name: 'Enviar correo de verificación' });
    await enlace.waitFor();
    await p.getByPlaceholder('Correo electrónico').fill('bo2@example.com');
    await enlace.waitFor({ state: 'detached' });
  });

  it('waits for Google, cancels it and ignores the late answer', async () => {
    const p = await abrirCuenta({ auth_google_sign_in: { valor: ana, retraso: 1500 }, auth_google_cancel: { valor: null } });
    await p.getByRole('button', { name: 'Continuar con Google' }).click();
    await p.getByText('Esperando la autorización en tu navegador…').waitFor();
    const [inicio] = await esperarLlamada(p, 'auth_google_sign_in');
    assert.match(inicio.args.attemptId, /^[0-9a-f]{32}$/);
    await p.getByRole('button', { name: 'Cancelar acceso con Google' }).click();
    const [cancel] = await esperarLlamada(p, 'auth_google_cancel');
    assert.equal(cancel.args.attemptId, inicio.args.attemptId);
    await p.getByRole('status').getByText('Acceso con Google cancelado').waitFor();
    await p.waitForTimeout(1700);
    assert.equal(await p.getByRole('heading', { name: 'Iniciar sesión' }).count(), 1);
  });
});
