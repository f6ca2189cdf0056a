// Result pictures as local object addresses: fetched as raw bytes while
// wanted, counted only for the key they were asked for, and released as soon
// as the key changes or the element goes. And the near-visibility test that
// decides when a thumbnail is wanted.
import type { RefObject } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { aiResultBytes } from '../../../shared/ipc';
import { tipoImagen } from './tareas';

export interface Previa {
  url: string | null;
  error: string;
}

const vacia: Previa = { url: null, error: '' };

export function usePrevia(id: string | null, clave: string, capa: number | undefined, activo: boolean): Previa {
  const [previa, setPrevia] = useState<Previa>(vacia);
  useEffect(() => {
    setPrevia(vacia);
    if (!activo || !id) return;
    let vigente = true;
    let url: string | null = null;
    aiResultBytes(id, capa)
      .then((bytes) => {
        if (!vigente) return;
        const datos = bytes as ArrayBuffer;
        url = URL.createObjectURL(new Blob([datos], { type: tipoImagen(datos) }));
        setPrevia({ url, error: '' });
      })
      .catch((e) => vigente && setPrevia({ url: null, error: String(e) }));
    return () => {
      vigente = false;
      if (url) URL.revokeObjectURL(url);
    };
  }, [id, clave, capa, activo]);
  return previa;
}

// True once the element has come within `margen` px of the visible part of
// `raiz`; true at once where the observer is not available.
export function useCerca(el: RefObject<Element>, raiz: RefObject<Element>, margen: number): boolean {
  const sinObservador = typeof IntersectionObserver === 'undefined';
  const [cerca, setCerca] = useState(sinObservador);
  useEffect(() => {
    if (sinObservador || cerca || !el.current) return;
    const obs = new IntersectionObserver(
      (entradas) => {
        if (entradas.some((e) => e.isIntersecting)) setCerca(true);
      },
      { root: raiz.current, rootMargin: `${margen}px` },
    );
    obs.observe(el.current);
    return () => obs.disconnect();
  }, [cerca]);
  return cerca;
}
