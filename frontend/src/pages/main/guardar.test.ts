import { describe, expect, it } from 'vitest';
import type { Settings } from '../../shared/types';
import { aplicarCambios, ColaAjustes, type Almacen } from './guardar';

const base = {
  captureShortcut: 'CmdOrCtrl+Shift+2',
  captureFlow: 'toolbar',
  captureCursor: false,
  playSound: false,
  theme: 'sistema',
  language: 'es',
} as unknown as Settings;

// A stored record that other windows may change between two page saves.
function almacen(inicial: Settings) {
  let guardado = { ...inicial };
  const escritos: { s: Settings; retry: boolean }[] = [];
  let fallarEscritura: string | null = null;
  let fallarLectura: string | null = null;
  let lecturas = 0;
  const a: Almacen = {
    leer: async () => {
      lecturas++;
      if (fallarLectura) throw fallarLectura;
      return { ...guardado };
    },
    escribir: async (s, retry) => {
      await new Promise((r) => setTimeout(r, 5));
      if (fallarEscritura) throw fallarEscritura;
      escritos.push({ s: { ...s }, retry });
      guardado = { ...s };
    },
  };
  return {
    a,
    escritos,
    get guardado() {
      return guardado;
    },
    set guardado(s: Settings) {
      guardado = s;
    },
    get lecturas() {
      return lecturas;
    },
    fallarEscritura: (t: string | null) => (fallarEscritura = t),
    fallarLectura: (t: string | null) => (fallarLectura = t),
  };
}

describe('saving a page change over the stored record', () => {
  it('keeps a key changed elsewhere since the page read the record', async () => {
    const m = almacen(base);
    const cola = new ColaAjustes(m.a);
    // The overlay switches the flow after the page loaded its copy.
    m.guardado = { ...m.guardado, captureFlow: 'instant' };
    const r = await cola.guardar({ captureCursor: true });
    expect(r.ok).toBe(true);
    expect(m.escritos).toHaveLength(1);
    expect(m.escritos[0]!.s.captureFlow).toBe('instant');
    expect(m.escritos[0]!.s.captureCursor).toBe(true);
    expect(r.guardado).toEqual(m.guardado);
  });

  it('runs quick successive saves in order, the second carrying both changes', async () => {
    const m = almacen(base);
    const cola = new ColaAjustes(m.a);
    const p1 = cola.guardar({ captureCursor: true });
    const p2 = cola.guardar({ playSound: true });
    expect(cola.enCurso()).toEqual({ captureCursor: true, playSound: true });
    await Promise.all([p1, p2]);
    expect(m.escritos.map((e) => [e.s.captureCursor, e.s.playSound])).toEqual([
      [true, false],
      [true, true],
    ]);
    expect(cola.enCurso()).toEqual({});
  });

  it('passes the shortcut retry flag through', async () => {
    const m = almacen(base);
    const cola = new ColaAjustes(m.a);
    await cola.guardar({ captureShortcut: 'Control+Alt+KeyA' }, true);
    expect(m.escritos[0]).toEqual({ s: { ...base, captureShortcut: 'Control+Alt+KeyA' }, retry: true });
  });

  it('answers a failed write with the stored record read back', async () => {
    const m = almacen(base);
    const cola = new ColaAjustes(m.a);
    m.fallarEscritura('disco lleno');
    const r = await cola.guardar({ theme: 'oscuro' });
    expect(r).toEqual({ ok: false, error: 'disco lleno', guardado: base });
    // A later save is not held up by the failure and does not carry its change.
    m.fallarEscritura(null);
    const r2 = await cola.guardar({ playSound: true });
    expect(r2.ok).toBe(true);
    expect(m.guardado.theme).toBe('sistema');
  });

  it('reports both texts when the read-back fails too, and writes nothing unread', async () => {
    const m = almacen(base);
    const cola = new ColaAjustes(m.a);
    m.fallarLectura('sin acceso');
    const r = await cola.guardar({ playSound: true });
    expect(r).toEqual({ ok: false, error: 'sin acceso' });
    expect(m.escritos).toHaveLength(0);
    m.fallarLectura(null);
    m.fallarEscritura('disco lleno');
    const leer = m.a.leer;
    let n = 0;
    m.a.leer = async () => {
      if (n++ > 0) throw 'sin acceso';
      return leer();
    };
    expect(await cola.guardar({ playSound: true })).toEqual({ ok: false, error: 'disco lleno', errorRelectura: 'sin acceso' });
  });

  it('lays only defined keys over the record', () => {
    expect(aplicarCambios(base, { theme: 'claro', language: undefined })).toEqual({ ...base, theme: 'claro' });
  });
});
