// Names of the events of the dornavel:// family.
export const overlayShow = 'dornavel://overlay-show';
export const overlayPixels = 'dornavel://overlay-pixels';
export const overlayParked = 'dornavel://overlay-parked';
export const exportProgress = 'dornavel://export-progress';
export const settingsShown = 'dornavel://settings-shown';
export const trayMenuOpened = 'dornavel://tray-menu-opened';
export const overlayMode = 'dornavel://overlay-mode';
export const overlayTakeScreen = 'dornavel://overlay-take-screen';
export const countdown = 'dornavel://countdown';
export const aiTaskUpdated = 'dornavel://ai-task-updated';

export type CaptureFlow = 'toolbar' | 'instant';
export type Theme = 'sistema' | 'claro' | 'oscuro';
export type Language = 'sistema' | 'es' | 'en' | 'zh-CN';

export interface Settings {
  aiOutputRatio: string;
  aiStyle: string;
  autoUpdate: boolean;
  captureShortcut: string;
  saveDirectory: string;
  captureFlow: CaptureFlow;
  theme: Theme;
  language: Language;
  copyAfterCapture: boolean;
  captureCursor: boolean;
  playSound: boolean;
  showMagnifier: boolean;
  startWithWindows: boolean;
  captureDelaySeconds: number;
  hideDesktopIcons: boolean;
  printScreenCapture: boolean;
  takeWinShiftS: boolean;
  onboarded: boolean;
  snippingKeyRestore: number | null;
  disabledHotkeysRestore: string | null;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface PuntoAnotacion {
  x: number;
  y: number;
}

export interface Anotacion {
  kind: string;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  color: string;
  text: string;
  points: PuntoAnotacion[];
  size: number;
  rotation: number;
}
