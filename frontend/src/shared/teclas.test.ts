import { describe, expect, it } from 'vitest';
import { partesAtajo, textoAtajo } from './teclas';

describe('shortcut names', () => {
  it.each([
    ['CmdOrCtrl+Shift+2', 'Ctrl+Shift+2'],
    ['CommandOrControl+Alt+KeyA', 'Ctrl+Alt+A'],
    ['Super+Shift+KeyS', 'Super+Shift+S'],
    ['Meta+Option+Digit5', 'Super+Alt+5'],
    ['Command+Numpad7', 'Super+Num 7'],
    ['Control+Escape', 'Ctrl+Esc'],
    ['PrintScreen', 'Impr Pant'],
    ['Ctrl+Space', 'Ctrl+Espacio'],
    ['ArrowUp+ArrowDown+ArrowLeft+ArrowRight', '↑+↓+←+→'],
    ['Backslash+Slash+Comma+Period+Minus+Equal+BracketLeft+BracketRight', '\\+/+,+.+-+=+[+]'],
    ['F13', 'F13'],
  ])('%s -> %s', (shortcut, shown) => {
    expect(textoAtajo(shortcut)).toBe(shown);
  });

  it('drops empty parts', () => {
    expect(partesAtajo('+Shift++KeyA+')).toEqual(['Shift', 'A']);
    expect(partesAtajo('')).toEqual([]);
  });
});
