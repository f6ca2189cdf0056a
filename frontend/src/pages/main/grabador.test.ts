import { describe, expect, it } from 'vitest';
import { leerPulsacion, type Pulsacion } from './grabador';

const p = (code: string, key: string, mods: Partial<Pulsacion> = {}): Pulsacion => ({
  code,
  key,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
});

describe('recording a capture shortcut', () => {
  it.each([
    ['Super+Shift+2', p('Digit2', '@', { metaKey: true, shiftKey: true }), 'Super+Shift+Digit2'],
    ['Ctrl+Shift+S', p('KeyS', 'S', { ctrlKey: true, shiftKey: true }), 'Control+Shift+KeyS'],
    ['all four modifiers in their order', p('KeyA', 'a', { altKey: true, shiftKey: true, metaKey: true, ctrlKey: true }), 'Control+Super+Shift+Alt+KeyA'],
    ['F8 alone', p('F8', 'F8'), 'F8'],
    ['F12 alone', p('F12', 'F12'), 'F12'],
    ['Alt+PrintScreen', p('PrintScreen', 'Print', { altKey: true }), 'Alt+PrintScreen'],
    ['physical code, not the layout letter', p('KeyZ', 'y', { ctrlKey: true }), 'Control+KeyZ'],
  ])('%s', (_, e, atajo) => {
    expect(leerPulsacion(e)).toEqual({ tipo: 'atajo', atajo });
  });

  it.each([
    ['a letter alone', p('KeyA', 'a')],
    ['F13 alone (only F1–F12 count alone)', p('F13', 'F13')],
    ['Shift alone', p('ShiftLeft', 'Shift', { shiftKey: true })],
    ['Control alone', p('ControlRight', 'Control', { ctrlKey: true })],
    ['Super alone', p('MetaLeft', 'Meta', { metaKey: true })],
    ['a key the shortcut registrar cannot grab', p('IntlBackslash', '<', { ctrlKey: true })],
    ['AltGr', p('AltRight', 'AltGraph')],
  ])('%s keeps recording', (_, e) => {
    expect(leerPulsacion(e)).toEqual({ tipo: 'seguir' });
  });

  it('Escape ends recording with no change, with or without modifiers', () => {
    expect(leerPulsacion(p('Escape', 'Escape'))).toEqual({ tipo: 'cancelar' });
    expect(leerPulsacion(p('Escape', 'Escape', { ctrlKey: true }))).toEqual({ tipo: 'cancelar' });
  });
});
