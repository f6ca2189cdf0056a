// The capture-shortcut recorder's reading of one key press.

export interface Pulsacion {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

// What a press does to a recording: end it with no change, keep recording,
// or end it with a new accelerator text.
export type Lectura = { tipo: 'cancelar' } | { tipo: 'seguir' } | { tipo: 'atajo'; atajo: string };

const modificadores = new Set([
  'Control',
  'Shift',
  'Alt',
  'Meta',
  'ControlLeft',
  'ControlRight',
  'ShiftLeft',
  'ShiftRight',
  'AltLeft',
  'AltRight',
  'MetaLeft',
  'MetaRight',
]);

// Physical key codes the global-shortcut registrar can grab. A press of any
// other key (AltGraph, CapsLock, an IME key, …) keeps recording, so the
// recorder never stores a combination that could not be registered at all.
const nombrados = [
  'PrintScreen', 'Space', 'Enter', 'Escape', 'Tab', 'Backspace', 'Delete', 'Insert', 'Home', 'End',
  'PageUp', 'PageDown', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Minus', 'Equal',
  'BracketLeft', 'BracketRight', 'Backslash', 'Semicolon', 'Quote', 'Comma', 'Period', 'Slash',
  'Backquote', 'NumpadAdd', 'NumpadSubtract', 'NumpadMultiply', 'NumpadDivide', 'NumpadDecimal',
  'NumpadEnter',
];
const codigos = new Set<string>(nombrados);
for (let c = 65; c <= 90; c++) codigos.add('Key' + String.fromCharCode(c));
for (let d = 0; d <= 9; d++) {
  codigos.add('Digit' + d);
  codigos.add('Numpad' + d);
}
for (let f = 1; f <= 24; f++) codigos.add('F' + f);

const teclasF = new Set(Array.from({ length: 12 }, (_, i) => 'F' + (i + 1)));

export function codigoAceptado(code: string): boolean {
  return codigos.has(code);
}

export function leerPulsacion(e: Pulsacion): Lectura {
  if (e.key === 'Escape') return { tipo: 'cancelar' };
  if (modificadores.has(e.key) || modificadores.has(e.code)) return { tipo: 'seguir' };
  const partes: string[] = [];
  if (e.ctrlKey) partes.push('Control');
  if (e.metaKey) partes.push('Super');
  if (e.shiftKey) partes.push('Shift');
  if (e.altKey) partes.push('Alt');
  if (!codigoAceptado(e.code)) return { tipo: 'seguir' };
  if (partes.length === 0 && !teclasF.has(e.code)) return { tipo: 'seguir' };
  partes.push(e.code);
  return { tipo: 'atajo', atajo: partes.join('+') };
}
