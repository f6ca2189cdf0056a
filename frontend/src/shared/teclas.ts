// Shortcut names as this desktop writes them (Ctrl, Alt, Super, Shift).
const platformKeys: Record<string, string> = {
  CmdOrCtrl: 'Ctrl',
  CommandOrControl: 'Ctrl',
  Super: 'Super',
  Meta: 'Super',
  Command: 'Super',
  Alt: 'Alt',
  Option: 'Alt',
};

const table: Record<string, string> = {
  Control: 'Ctrl',
  Escape: 'Esc',
  Space: 'Espacio',
  PrintScreen: 'Impr Pant',
  ArrowUp: '↑',
  ArrowDown: '↓',
  ArrowLeft: '←',
  ArrowRight: '→',
  Backslash: '\\',
  Slash: '/',
  Comma: ',',
  Period: '.',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
};

export function nombreTecla(part: string): string {
  const own = platformKeys[part];
  if (own !== undefined) return own;
  if (part.startsWith('Digit')) return part.slice('Digit'.length);
  if (part.startsWith('Key')) return part.slice('Key'.length);
  if (part.startsWith('Numpad')) return 'Num ' + part.slice('Numpad'.length);
  return table[part] ?? part;
}

// The shown parts of a shortcut text, in order; empty parts are dropped.
export function partesAtajo(shortcut: string): string[] {
  return shortcut
    .split('+')
    .filter((p) => p.length > 0)
    .map(nombreTecla);
}

export function textoAtajo(shortcut: string): string {
  return partesAtajo(shortcut).join('+');
}

// The power icon of the "quit" item (SVG path data, 24 x 24 view box).
export const iconoApagar = 'M12 2v10M18.36 6.64a9 9 0 1 1-12.73 0';
