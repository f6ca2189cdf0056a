// Command wrappers, the two quilmark:// event names of this module, the
// language choice and the translator.
import { useEffect, useState } from 'preact/hooks';
import { bridge } from './bridge';
import { filas } from './traducciones';
import type { Anotacion, CaptureFlow, Language, Rect, Settings } from './types';

export const outputRatioEvent = 'quilmark://output-ratio';
export const collectionEvent = 'quilmark://collection';

// ---------------------------------------------------------------- commands

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return bridge().invoke<T>(cmd, args ?? {});
}

export function listen(event: string, handler: (payload: unknown) => void): () => void {
  return bridge().listen(event, handler);
}

const swallow = <T>(p: Promise<T>): Promise<T | undefined> => p.catch(() => undefined);

// Commands without arguments.
export const getSettings = () => invoke<Settings>('get_settings');
export const listAiTasks = () => invoke('list_ai_tasks');
export const cacheStats = () => invoke('cache_stats');
export const clearCache = () => invoke('clear_cache');
export const shortcutStatus = () => invoke('shortcut_status');
export const macosScreenPermission = () => invoke<boolean>('macos_screen_permission');
export const macosMicrophonePermission = () => invoke<boolean>('macos_microphone_permission');
export const openMacosScreenSettings = () => invoke<null>('open_macos_screen_settings');
export const openMacosMicrophoneSettings = () => invoke('open_macos_microphone_settings');
export const authSession = () => invoke('auth_session');
export const authSignOut = () => invoke('auth_sign_out');
export const authCancelFlow = () => invoke('auth_cancel_flow');
export const accountCredits = () => invoke('account_credits');
export const updateStatus = () => invoke('update_status');
export const pickDirectory = () => invoke<string | null>('pick_directory');
export const cancelCapture = () => invoke<null>('cancel_capture');
export const collectionBegin = () => invoke('collection_begin');
export const collectionDone = () => invoke('collection_done');
export const collectionExit = () => invoke('collection_exit');
export const collectionReady = () => invoke('collection_ready');
export const collectionResume = () => invoke('collection_resume');
export const collectionStatus = () => invoke<{ active: boolean; count: number }>('collection_status');
export const ocrResultText = () => invoke<string>('ocr_result_text');
export const recordingStatus = () => invoke('recording_status');
export const trayMenuState = () => invoke('tray_menu_state');
export const completionToastReady = () => invoke<number | null>('completion_toast_ready');
export const submissionFeedbackReady = () => invoke<number | null>('submission_feedback_ready');

// Commands with arguments.
export const setSettings = (settings: Settings, retryShortcuts = false) =>
  invoke<Settings>('set_settings', retryShortcuts ? { settings, retryShortcuts: true } : { settings });
export const setSettingsMaterial = (enabled: boolean, dark: boolean) =>
  invoke<boolean>('set_settings_material', { enabled, dark });
export const setCaptureFlow = (flow: CaptureFlow) => invoke<null>('set_capture_flow', { flow });
export const setAiOutputRatio = (ratio: string) => invoke<string>('set_ai_output_ratio', { ratio });
export const openFolder = (path: string) => invoke<null>('open_folder', { path });
export const pickSaveFile = (extension: string, directory?: string | null) =>
  invoke<string | null>('pick_save_file', { extension, directory: directory ?? null });
export const revealInExplorer = (path: string) => invoke<null>('reveal_in_explorer', { path });
export const trayMenuAction = (action: 'capture' | 'folder' | 'settings' | 'quit') =>
  invoke<null>('tray_menu_action', { action });
export const resizeTrayMenu = (height: number) => invoke<null>('resize_tray_menu', { height });
export const overlayBootstrap = (monitorId: number) => invoke('overlay_bootstrap', { monitorId });
export const freezePng = (monitorId: number) => invoke<ArrayBuffer>('freeze_png', { monitorId });
export const freezeBytes = (monitorId: number) => invoke<ArrayBuffer>('freeze_bytes', { monitorId });
export const overlayListo = (monitorId: number, generation: number) =>
  swallow(invoke('overlay_listo', { monitorId, generation }));
export const overlayPintada = (monitorId: number, generation: number) =>
  swallow(invoke('overlay_pintada', { monitorId, generation }));
export const captureStill = (region: Rect, action: string, annotations: Anotacion[] = []) =>
  invoke('capture_still', { region, action, annotations });
export const prepareCopy = (region: Rect, generation: number) =>
  swallow(invoke<null>('prepare_copy', { region, generation }));
export const captureAllScreens = (action: string) => invoke('capture_all_screens', { action });
export const copyCursorColor = (format: 'hex' | 'rgb' = 'hex') => invoke<string>('copy_cursor_color', { format });
export const cronoMarca = (etapa: string) => swallow(invoke<null>('crono_marca', { etapa }));
export const scrollBegin = (region: Rect) => invoke<null>('scroll_begin', { region });
export const recordingPrepare = (region: Rect) => invoke<null>('recording_prepare', { region });
export const submitAiTask = (region: Rect, annotations: Anotacion[], generation: number, layerDecomposition = false) =>
  invoke(
    'submit_ai_task',
    layerDecomposition ? { region, annotations, generation, layerDecomposition: true } : { region, annotations, generation },
  );
export const collectionNext = (region: Rect, annotations: Anotacion[]) =>
  invoke('collection_next', { region, annotations });
export const copyPinned = (path: string) => invoke<null>('copy_pinned', { path });
export const savePinned = (path: string) => invoke<string>('save_pinned', { path });
export const pinnedText = (path: string) => invoke<null>('pinned_text', { path });
export const sessionInfo = (sessionId: string) => invoke('session_info', { sessionId });
export const discardSession = (sessionId: string) => invoke<null>('discard_session', { sessionId });
export const exportMedia = (request: Record<string, unknown>) => invoke('export_media', { request });
export const ocrResultCopy = (text: string) => invoke<null>('ocr_result_copy', { text });
export const recordingStart = (id: string, systemAudio: boolean, microphone: boolean) =>
  invoke<null>('recording_start', { id, systemAudio, microphone });
export const recordingControl = (id: string, action: string) => invoke<null>('recording_control', { id, action });
export const recordingSaveAs = (id: string) => invoke<null>('recording_save_as', { id });
export const scrollMacStatus = (revision: number, image: boolean) => invoke('scroll_mac_status', { revision, image });
export const scrollMacAction = (id: string, action: string) => invoke<boolean>('scroll_mac_action', { id, action });
export const retryAiTask = (id: string) => invoke('retry_ai_task', { id });
export const deleteAiTask = (id: string) => invoke('delete_ai_task', { id });
export const openAiOriginal = (id: string) => invoke('open_ai_original', { id });
const withLayer = (id: string, layer?: number) => (layer === undefined ? { id } : { id, layer });
export const copyAiResult = (id: string, layer?: number) => invoke('copy_ai_result', withLayer(id, layer));
export const aiResultBytes = (id: string, layer?: number) => invoke('ai_result_bytes', withLayer(id, layer));
export const saveAiResultAs = (id: string, layer?: number) => invoke('save_ai_result_as', withLayer(id, layer));
export const authSignIn = (email: string, password: string) => invoke('auth_sign_in', { email, password });
export const authSignUp = (email: string, password: string) => invoke('auth_sign_up', { email, password });
export const authVerifySignup = (email: string, code: string) => invoke('auth_verify_signup', { email, code });
export const authVerifyRecovery = (email: string, code: string) => invoke('auth_verify_recovery', { email, code });
export const authSendRecovery = (email: string) => invoke('auth_send_recovery', { email });
export const authResendSignup = (email: string) => invoke('auth_resend_signup', { email });
export const authResetPassword = (password: string) => invoke('auth_reset_password', { password });
export const authGoogleSignIn = (attemptId: string) => invoke('auth_google_sign_in', { attemptId });
export const authGoogleCancel = (attemptId: string) => invoke<null>('auth_google_cancel', { attemptId });
export const openCreditCheckout = (quantity: number) => invoke('open_credit_checkout', { quantity });
export const completionToastPresent = (sequence: number) => invoke('completion_toast_present', { sequence });
export const completionToastOpen = (sequence: number) => invoke('completion_toast_open', { sequence });
export const completionToastDismiss = (sequence: number) => invoke('completion_toast_dismiss', { sequence });
export const submissionFeedbackPresent = (sequence: number) => invoke('submission_feedback_present', { sequence });
export const submissionFeedbackDismiss = (sequence: number) => invoke('submission_feedback_dismiss', { sequence });

// The shell's own version command.
export const appVersion = () => bridge().invoke<string>('plugin:app|version', {});

// ---------------------------------------------------------------- language

const KEY = 'dornavel.idioma';
const en = new Map<string, string>();
const zh = new Map<string, string>();
for (const [k, e, z] of filas) {
  en.set(k, e);
  zh.set(k, z);
}

export type Efectivo = 'es' | 'en' | 'zh-CN';
let eleccion: Language = 'sistema';
let efectivo: Efectivo = 'es';
const oyentes = new Set<() => void>();

export function idiomaDeNavegador(lang: string | undefined | null): Efectivo {
  const l = (lang || 'en').toLowerCase();
  if (l.startsWith('zh')) return 'zh-CN';
  if (l.startsWith('es')) return 'es';
  return 'en';
}

function calcular(c: Language): Efectivo {
  if (c === 'es' || c === 'en' || c === 'zh-CN') return c;
  return idiomaDeNavegador(typeof navigator !== 'undefined' ? navigator.language : undefined);
}

function leerEleccion(): Language {
  try {
    const v = localStorage.getItem(KEY);
    if (v === 'es' || v === 'en' || v === 'zh-CN') return v;
  } catch {
    /* storage unavailable */
  }
  return 'sistema';
}

export function idiomaEfectivo(): Efectivo {
  return efectivo;
}

export function setIdioma(c: Language): void {
  eleccion = c === 'es' || c === 'en' || c === 'zh-CN' ? c : 'sistema';
  efectivo = calcular(eleccion);
  if (typeof document !== 'undefined') document.documentElement.lang = efectivo;
  try {
    localStorage.setItem(KEY, eleccion);
  } catch {
    /* ignored */
  }
  for (const f of [...oyentes]) f();
}

export function t(texto: string, valores?: Record<string, string | number>): string {
  let out = texto;
  if (efectivo === 'zh-CN') out = zh.get(texto) ?? texto;
  else if (efectivo === 'en') out = en.get(texto) ?? texto;
  if (valores) {
    for (const [name, value] of Object.entries(valores)) {
      out = out.split(`{${name}}`).join(String(value));
    }
  }
  return out;
}

// The translator for components: re-renders the caller on a language change.
export function useT(): typeof t {
  const [, setTick] = useState(0);
  useEffect(() => {
    const f = () => setTick((n) => n + 1);
    oyentes.add(f);
    return () => {
      oyentes.delete(f);
    };
  }, []);
  return t;
}

eleccion = leerEleccion();
efectivo = calcular(eleccion);
if (typeof document !== 'undefined') document.documentElement.lang = efectivo;
