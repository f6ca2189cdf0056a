// The native bridge that the shell injects into every page of the app.
export interface Bridge {
  label: string;
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown> | ArrayBuffer | Uint8Array): Promise<T>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __QUILMARK__?: Bridge;
  }
}

export function bridge(): Bridge {
  const b = window.__QUILMARK__;
  if (!b) throw new Error('bridge unavailable');
  return b;
}
