// Page tests: the built pages served from 127.0.0.1, opened in Debian's
// chromium through playwright-core with the stand-in bridge of puente-falso.js.
import { createServer } from 'node:http';
import { readFile, mkdir } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const aqui = dirname(fileURLToPath(import.meta.url));
export const dist = resolve(process.env.QM_DIST || join(aqui, '..', '..', 'build', 'frontend', 'dist'));
export const artefactos = resolve(process.env.QM_ARTIFACTS || join(aqui, '..', '..', 'build', 'artifacts'));
const puente = await readFile(join(aqui, 'puente-falso.js'), 'utf8');

const tipos = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png' };

export async function arrancar() {
  if (!existsSync(join(dist, 'index.html'))) throw new Error(`no built pages in ${dist}`);
  const servidor = createServer(async (req, res) => {
    const ruta = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const archivo = normalize(join(dist, ruta === '/' ? 'index.html' : ruta));
    if (!archivo.startsWith(dist)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const datos = await readFile(archivo);
      res.writeHead(200, { 'Content-Type': tipos[extname(archivo)] || 'application/octet-stream' });
      res.end(datos);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => servidor.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${servidor.address().port}`;
  const navegador = await chromium.launch({
    executablePath: process.env.QM_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--font-render-hinting=none'],
  });
  return {
    base,
    navegador,
    // Opens `pagina` (with its query) with the bridge configured by `config`.
    async abrir(pagina, config = {}, opciones = {}) {
      const contexto = await navegador.newContext({
        viewport: opciones.viewport || { width: 1000, height: 760 },
        colorScheme: opciones.colorScheme || 'light',
        reducedMotion: opciones.reducedMotion || 'reduce',
        locale: opciones.locale || 'es-ES',
      });
      await contexto.addInitScript(`${puente}\ninstalarPuenteFalso(${JSON.stringify(config)});`);
      const page = await contexto.newPage();
      const errores = [];
      page.on('pageerror', (e) => errores.push(String(e)));
      page.errores = errores;
      await page.goto(`${base}/${pagina}`);
      return page;
    },
    async cerrar() {
      await navegador.close();
      await new Promise((r) => servidor.close(r));
    },
  };
}

export async function llamadas(page, cmd) {
  return page.evaluate((c) => window.__fake.llamadas.filter((l) => !c || l.cmd === c), cmd);
}

export async function esperarLlamada(page, cmd, n = 1) {
  await page.waitForFunction(([c, k]) => window.__fake.llamadas.filter((l) => l.cmd === c).length >= k, [cmd, n]);
  return llamadas(page, cmd);
}

export async function emitir(page, evento, payload) {
  await page.evaluate(([e, p]) => window.__fake.emitir(e, p), [evento, payload]);
}

export async function captura(page, nombre) {
  await mkdir(artefactos, { recursive: true });
  const ruta = join(artefactos, nombre);
  await page.screenshot({ path: ruta });
  return ruta;
}
