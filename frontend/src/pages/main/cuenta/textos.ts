// The account section's pure pieces: the text of each account error code,
// the seconds left of a cooldown, the code field's digits, attempt ids.

export const authChanged = 'quilmark://auth-changed';

export const generico = 'No se pudo iniciar sesión. Vuelve a intentarlo';
export const noDisponible = 'El inicio de sesión no está disponible en esta versión';

const textos: Record<string, string> = {
  auth_email: 'Introduce un correo válido',
  auth_oauth_busy: 'Ya hay un acceso con Google en curso',
  auth_oauth_canceled: 'Acceso con Google cancelado',
  auth_oauth_timeout: 'El acceso con Google ha caducado. Vuelve a intentarlo',
  auth_oauth_denied: 'No se completó la autorización de Google. Vuelve a intentarlo',
  auth_oauth_exchange: 'La autorización ya no es válida. Inicia sesión con Google otra vez',
  auth_oauth_listener: 'No se pudo preparar el retorno de Google. Vuelve a intentarlo',
  auth_oauth_browser: 'No se pudo abrir el navegador. Comprueba el navegador predeterminado',
  auth_oauth_unavailable: 'Google aún no está configurado en el servicio. Usa el acceso por correo',
  auth_credentials: 'El correo o la contraseña son incorrectos',
  auth_password: 'La contraseña debe tener entre 8 y 128 caracteres',
  auth_password_policy: 'La contraseña no cumple los requisitos de seguridad',
  auth_password_same: 'La contraseña nueva debe ser diferente de la anterior',
  auth_unconfirmed: 'Confirma tu correo antes de iniciar sesión',
  auth_confirmation_required: 'Activa la confirmación de correo en Supabase antes de registrarte',
  auth_flow: 'La verificación ha caducado. Solicita otro código',
  auth_recovery: 'La autorización para restablecer ha caducado. Verifica tu correo otra vez',
  auth_reset: 'No se pudo confirmar el cambio. Prueba la contraseña nueva o vuelve a verificar el correo',
  auth_code: 'El código es incorrecto o ha caducado',
  auth_rate_limit: 'Espera un momento antes de volver a intentarlo',
  auth_network: 'No se pudo conectar. Comprueba la red y vuelve a intentarlo',
  auth_storage: 'No se pudo acceder al llavero del escritorio (Secret Service)',
  auth_send: 'No se pudo enviar el código. Comprueba el correo y la configuración de envío',
  auth_response: 'El servicio de acceso devolvió una respuesta no válida',
  auth_expired: 'La sesión ha caducado. Vuelve a iniciar sesión',
  auth_logout: 'Has salido de este dispositivo, pero no se pudo revocar la sesión remota',
  auth_unavailable: noDisponible,
};

// The Spanish source text for a failure (then passed through the translator).
export function textoDeError(error: unknown): string {
  const codigo = String(error);
  return Object.prototype.hasOwnProperty.call(textos, codigo) ? textos[codigo] : generico;
}

export function segundosRestantes(hasta: number, ahora: number): number {
  return Math.max(0, Math.ceil((hasta - ahora) / 1000));
}

export function soloDigitos(texto: string): string {
  return texto.replace(/[^0-9]/g, '');
}

// 32 lower-case hexadecimal characters from 16 random bytes; null when the
// generator fails.
export function nuevoIntento(c: Pick<Crypto, 'getRandomValues'> | undefined = globalThis.crypto): string | null {
  try {
    if (!c) return null;
    const bytes = c.getRandomValues(new Uint8Array(16));
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  } catch {
    return null;
  }
}

export interface Usuario {
  id: string;
  address: string;
  provider: string;
}

// The line under the account heading.
export function lineaCuenta(u: Usuario): string {
  if (u.address) return u.address;
  return u.provider === 'google' ? 'Cuenta de Google' : 'Cuenta de correo';
}

export function inicial(u: Usuario): string {
  return u.address ? Array.from(u.address)[0].toUpperCase() : 'Q';
}
