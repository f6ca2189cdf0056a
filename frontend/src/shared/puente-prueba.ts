// A bridge for unit tests: records every call, answers from `respuestas`
// (a value, or a function of the arguments; a thrown text is a failure), and
// lets a test emit events to the page's listeners.
import type { Bridge } from './bridge';

export interface PuentePrueba {
  llamadas: { cmd: string; args: Record<string, unknown> }[];
  respuestas: Record<string, unknown | ((args: Record<string, unknown>) => unknown)>;
  emitir(evento: string, payload: unknown): void;
  oyentes(evento: string): number;
  de(cmd: string): Record<string, unknown>[];
}

export function instalarPuente(respuestas: PuentePrueba['respuestas'] = {}): PuentePrueba {
  const oyentes = new Map<string, Set<(p: unknown) => void>>();
  const p: PuentePrueba = {
    llamadas: [],
    respuestas,
    emitir(evento, payload) {
      for (const h of [...(oyentes.get(evento) ?? [])]) h(payload);
    },
    oyentes: (evento) => oyentes.get(evento)?.size ?? 0,
    de: (cmd) => p.llamadas.filter((l) => l.cmd === cmd).map((l) => l.args),
  };
  const b: Bridge = {
    label: 'prueba',
    invoke: async <T>(cmd: string, args?: unknown) => {
      const a = (args ?? {}) as Record<string, unknown>;
      p.llamadas.push({ cmd, args: a });
      const r = p.respuestas[cmd];
      return (typeof r === 'function' ? await (r as (a: Record<string, unknown>) => unknown)(a) : r ?? null) as T;
    },
    listen(evento, handler) {
      let set = oyentes.get(evento);
      if (!set) oyentes.set(evento, (set = new Set()));
      set.add(handler);
      return () => set.delete(handler);
    },
  };
  window.__QUILMARK__ = b;
  return p;
}

// A promise with its resolve and reject at hand, for answers that come late.
export function diferida<T>() {
  let resolver!: (v: T) => void;
  let rechazar!: (e: unknown) => void;
  const promesa = new Promise<T>((res, rej) => {
    resolver = res;
    rechazar = rej;
  });
  return { promesa, resolver, rechazar };
}
