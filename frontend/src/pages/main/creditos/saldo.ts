// The balance record of account_credits as the credits panel reads it, the
// credit packs it offers, and the small formats of its cards and history.

export interface Compra {
  quantity: number;
  created_at: string;
  amount: number;
}

export interface Saldo {
  permanent: number;
  free_remaining: number;
  free_limit: number;
  purchases: Compra[];
}

export const saldoInicial: Saldo = { permanent: 0, free_remaining: 20, free_limit: 20, purchases: [] };

// The quantities the checkout accepts, with the price shown for each.
export const paquetes = [
  { cantidad: 50, precio: '1.49' },
  { cantidad: 100, precio: '2.99' },
  { cantidad: 300, precio: '8.99' },
  { cantidad: 500, precio: '13.49' },
  { cantidad: 1000, precio: '26.99' },
] as const;

const entero = (v: unknown, omision: number) => (typeof v === 'number' && Number.isFinite(v) ? Math.trunc(v) : omision);

// The fields the panel reads, each with its default when absent; other
// fields and other shapes are ignored.
export function leerSaldo(v: unknown): Saldo {
  const o = typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  const compras = Array.isArray(o.purchases) ? o.purchases : [];
  return {
    permanent: entero(o.permanent, 0),
    free_remaining: entero(o.free_remaining, 20),
    free_limit: entero(o.free_limit, 20),
    purchases: compras
      .filter((c): c is Record<string, unknown> => typeof c === 'object' && c !== null)
      .map((c) => ({
        quantity: entero(c.quantity, 0),
        created_at: typeof c.created_at === 'string' ? c.created_at : '',
        amount: entero(c.amount, 0),
      })),
  };
}

// The free-images bar: a limit of 0 counts as 20 here only.
export function porcentajeGratis(s: Saldo): number {
  const limite = s.free_limit > 0 ? s.free_limit : 20;
  return Math.min(100, Math.max(0, (s.free_remaining / limite) * 100));
}

export const importe = (centimos: number) => '$' + (centimos / 100).toFixed(2);

export function fechaCompra(texto: string): string {
  const d = new Date(texto);
  return Number.isNaN(d.getTime()) ? texto : d.toLocaleDateString();
}
