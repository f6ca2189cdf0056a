// The section "account": the sign-in screens while signed out, the account
// panel while signed in. Follows the core's session through
// quilmark://auth-changed.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  authCancelFlow,
  authGoogleCancel,
  authGoogleSignIn,
  authResendSignup,
  authResetPassword,
  authSendRecovery,
  authSession,
  authSignIn,
  authSignOut,
  authSignUp,
  authVerifyRecovery,
  authVerifySignup,
  listen,
  useT,
} from '../../shared/ipc';
import {
  authChanged,
  inicial,
  lineaCuenta,
  noDisponible,
  nuevoIntento,
  segundosRestantes,
  soloDigitos,
  textoDeError,
  type Usuario,
} from './cuenta/textos';
import './cuenta/cuenta.css';
import { Creditos } from './creditos/Creditos';

type Pantalla = 'login' | 'signup' | 'recovery' | 'signup-code' | 'recovery-code' | 'reset';

const pantallas: Record<Pantalla, { titulo: string; linea?: string; enviar: string }> = {
  login: { titulo: 'Iniciar sesión', enviar: 'Iniciar sesión' },
  signup: { titulo: 'Crea tu cuenta', linea: 'Al menos 8 caracteres', enviar: 'Enviar código' },
  recovery: { titulo: 'Recupera tu cuenta', linea: 'Tu correo protege tu cuenta', enviar: 'Enviar código' },
  'signup-code': { titulo: 'Verifica tu correo', linea: 'Tu correo protege tu cuenta', enviar: 'Verificar y entrar' },
  'recovery-code': { titulo: 'Recupera tu cuenta', linea: 'Tu correo protege tu cuenta', enviar: 'Verificar código' },
  reset: { titulo: 'Elige una contraseña nueva', linea: 'Al menos 8 caracteres', enviar: 'Guardar contraseña' },
};

export function SeccionCuenta(props: { alCerrarSesion?: () => void }) {
  const t = useT();
  const [usuario, setUsuario] = useState<Usuario | null>(null);
  const [cargando, setCargando] = useState(true);
  const [error, setError] = useState('');
  const peticion = useRef(0);
  const vivo = useRef(true);

  const cargar = async (despues?: () => void) => {
    const n = ++peticion.current;
    try {
      const u = (await authSession()) as Usuario | null;
      if (!vivo.current || n !== peticion.current) return;
      setUsuario(u ?? null);
      setError('');
    } catch (e) {
      if (!vivo.current || n !== peticion.current) return;
      setUsuario(null);
      setError(String(e));
    }
    setCargando(false);
    despues?.();
  };

  useEffect(() => {
    vivo.current = true;
    void cargar();
    const quitar = listen(authChanged, () => void cargar());
    return () => {
      vivo.current = false;
      quitar();
    };
  }, []);

  const entrar = (u: Usuario) => {
    ++peticion.current;
    setUsuario(u);
    setError('');
    setCargando(false);
  };

  const salir = async () => {
    ++peticion.current;
    setError('');
    props.alCerrarSesion?.();
    let fallo = '';
    try {
      await authSignOut();
    } catch (e) {
      fallo = String(e);
    }
    await cargar(() => fallo && setError(fallo));
  };

  if (cargando) return <p class="cuenta-cargando">{t('Restaurando sesión…')}</p>;
  if (error === 'auth_unavailable')
    return (
      <div class="cuenta-seccion" data-cuenta="no-disponible">
        <p class="cuenta-aviso" role="status">
          {t(noDisponible)}
        </p>
      </div>
    );

  const lineaError = error && (
    <p class="error-linea" role="alert">
      {t(textoDeError(error))}{' '}
      <button type="button" class="enlace" onClick={() => void cargar()}>
        {t('Reintentar')}
      </button>
    </p>
  );

  if (usuario)
    return (
      <div class="cuenta-seccion aparecer" data-cuenta="panel" key="panel">
        <header class="cuenta-cabecera">
          <span class="cuenta-emblema" aria-hidden="true">
            {inicial(usuario)}
          </span>
          <div class="cuenta-nombre">
            <h2>{t('Mi cuenta')}</h2>
            <p>{t(lineaCuenta(usuario))}</p>
          </div>
          <button type="button" class="boton-fila" onClick={() => void salir()}>
            {t('Cerrar sesión')}
          </button>
        </header>
        {lineaError}
        <Creditos usuarioId={usuario.id} />
      </div>
    );

  return (
    <div class="cuenta-seccion aparecer" data-cuenta="pantallas" key="pantallas">
      <Pantallas alEntrar={entrar} />
      {lineaError}
    </div>
  );
}

function CampoClave(props: {
  etiqueta: string;
  valor: string;
  nueva: boolean;
  deshabilitado: boolean;
  alCambiar: (v: string) => void;
}) {
  const t = useT();
  const [ver, setVer] = useState(false);
  const marcador = props.nueva ? `${t(props.etiqueta)} · ${t('Al menos 8 caracteres')}` : t(props.etiqueta);
  return (
    <label class="cuenta-campo">
      <span class="oculto">{t(props.etiqueta)}</span>
      <input
        type={ver ? 'text' : 'password'}
        aria-label={t(props.etiqueta)}
        placeholder={marcador}
        required
        minLength={props.nueva ? 8 : 1}
        maxLength={128}
        autoComplete={props.nueva ? 'new-password' : 'current-password'}
        value={props.valor}
        disabled={props.deshabilitado}
        onInput={(e) => props.alCambiar((e.target as HTMLInputElement).value)}
      />
      <button
        type="button"
        class="cuenta-ojo"
        aria-label={ver ? t('Ocultar contraseña') : t('Mostrar contraseña')}
        disabled={props.deshabilitado}
        onClick={() => setVer(!ver)}
      >
        <svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.8" aria-hidden="true">
          <path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z" />
          <circle cx="12" cy="12" r="3" />
          {ver && <path d="M4 4l16 16" />}
        </svg>
      </button>
    </label>
  );
}

function Pantallas({ alEntrar }: { alEntrar: (u: Usuario) => void }) {
  const t = useT();
  const [tipo, setTipo] = useState<Pantalla>('login');
  const [correoFlujo, setCorreoFlujo] = useState('');
  const [correo, setCorreo] = useState('');
  const [clave, setClave] = useState('');
  const [confirmar, setConfirmar] = useState('');
  const [codigo, setCodigo] = useState('');
  const [ocupado, setOcupado] = useState(false);
  const ocupadoRef = useRef(false);
  const [error, setError] = useState('');
  const [aviso, setAviso] = useState('');
  const [reenviar, setReenviar] = useState(false);
  const [hasta, setHasta] = useState(0);
  const [ahora, setAhora] = useState(Date.now());
  const [esperando, setEsperando] = useState(false);
  const intento = useRef<string | null>(null);
  const montado = useRef(true);

  const restantes = segundosRestantes(hasta, ahora);
  useEffect(() => {
    if (restantes <= 0) return;
    const id = setTimeout(() => setAhora(Date.now()), 1000);
    return () => clearTimeout(id);
  }, [hasta, ahora]);

  // Leaving the screens cancels a pending Google attempt and the code flow.
  useEffect(
    () => () => {
      montado.current = false;
      if (intento.current) authGoogleCancel(intento.current).catch(() => undefined);
      authCancelFlow().catch(() => undefined);
    },
    [],
  );

  const envolver = async (op: () => Promise<void>) => {
    if (ocupadoRef.current) return;
    ocupadoRef.current = true;
    setOcupado(true);
    setError('');
    setAviso('');
    setReenviar(false);
    try {
      await op();
    } catch (e) {
      if (montado.current) {
        setError(textoDeError(e));
        if (String(e) === 'auth_unconfirmed') setReenviar(true);
      }
    } finally {
      ocupadoRef.current = false;
      if (montado.current) setOcupado(false);
    }
  };

  const empezarEspera = () => {
    const n = Date.now();
    setAhora(n);
    setHasta(n + 60_000);
    setClave('');
    setConfirmar('');
    setCodigo('');
  };

  const ir = (destino: Pantalla) =>
    void envolver(async () => {
      await authCancelFlow();
      setClave('');
      setConfirmar('');
      setCodigo('');
      setTipo(destino);
    });

  const enviar = (e: Event) => {
    e.preventDefault();
    if ((tipo === 'signup' || tipo === 'reset') && clave !== confirmar) {
      setError('Las contraseñas no coinciden');
      return;
    }
    const email = correo.trim();
    void envolver(async () => {
      switch (tipo) {
        case 'login': {
          const u = (await authSignIn(email, clave)) as Usuario;
          setClave('');
          setConfirmar('');
          alEntrar(u);
          return;
        }
        case 'signup':
          await authSignUp(email, clave);
          empezarEspera();
          setCorreoFlujo(email);
          setTipo('signup-code');
          return;
        case 'recovery':
          await authSendRecovery(email);
          empezarEspera();
          setCorreoFlujo(email);
          setTipo('recovery-code');
          return;
        case 'signup-code': {
          const u = (await authVerifySignup(correoFlujo, codigo)) as Usuario;
          setCodigo('');
          setClave('');
          setConfirmar('');
          alEntrar(u);
          return;
        }
        case 'recovery-code':
          await authVerifyRecovery(correoFlujo, codigo);
          setCodigo('');
          setTipo('reset');
          return;
        case 'reset': {
          const r = (await authResetPassword(clave)) as { sessionsCleared: boolean };
          setCorreo(correoFlujo);
          setClave('');
          setConfirmar('');
          setCodigo('');
          setTipo('login');
          setAviso(
            r.sessionsCleared
              ? 'Contraseña actualizada. Inicia sesión con la nueva contraseña'
              : 'Contraseña actualizada, pero no se pudieron cerrar todas las sesiones. Inicia sesión de nuevo',
          );
          return;
        }
      }
    });
  };

  const reenviarCodigo = () => {
    if (restantes > 0) return;
    void envolver(async () => {
      if (tipo === 'signup-code') await authResendSignup(correoFlujo);
      else await authSendRecovery(correoFlujo);
      empezarEspera();
    });
  };

  const enviarVerificacion = () =>
    void envolver(async () => {
      const email = correo.trim();
      await authResendSignup(email);
      empezarEspera();
      setCorreoFlujo(email);
      setTipo('signup-code');
    });

  const google = async () => {
    if (ocupadoRef.current) return;
    const id = nuevoIntento();
    if (!id) {
      setError(textoDeError('auth_response'));
      return;
    }
    ocupadoRef.current = true;
    intento.current = id;
    setOcupado(true);
    setEsperando(true);
    setError('');
    setAviso('');
    setReenviar(false);
    setClave('');
    setConfirmar('');
    try {
      const u = (await authGoogleSignIn(id)) as Usuario;
      if (montado.current && intento.current === id) alEntrar(u);
    } catch (e) {
      if (montado.current && intento.current === id) setError(textoDeError(e));
    }
    if (intento.current === id) {
      intento.current = null;
      ocupadoRef.current = false;
      if (montado.current) {
        setEsperando(false);
        setOcupado(false);
      }
    }
  };

  const cancelarGoogle = async () => {
    const id = intento.current;
    if (!id) return;
    intento.current = null;
    setEsperando(false);
    try {
      await authGoogleCancel(id);
      if (montado.current) setAviso('Acceso con Google cancelado');
    } catch (e) {
      if (montado.current) setAviso(textoDeError(e));
    }
    ocupadoRef.current = false;
    if (montado.current) setOcupado(false);
  };

  const p = pantallas[tipo];
  const esCodigo = tipo === 'signup-code' || tipo === 'recovery-code';
  const conCorreo = tipo === 'login' || tipo === 'signup' || tipo === 'recovery';
  const conClave = tipo === 'login' || tipo === 'signup' || tipo === 'reset';
  const fresca = tipo === 'signup' || tipo === 'reset';
  const esperaEnvio = (tipo === 'signup' || tipo === 'recovery') && restantes > 0;
  const bloqueado = ocupado || esperaEnvio || (esCodigo && codigo.length < 6);
  const segundos = restantes > 0 ? ` (${restantes}s)` : '';
  const etiquetaEnviar = ocupado ? t('Procesando…') : t(p.enviar) + ((tipo === 'signup' || tipo === 'recovery') ? segundos : '');

  return (
    <div class="cuenta-pantalla" data-pantalla={tipo}>
      <h2>{t(p.titulo)}</h2>
      {p.linea && <p class="cuenta-linea">{t(p.linea)}</p>}
      {tipo === 'login' && (
        <>
          <button type="button" class="boton-fila cuenta-google" disabled={ocupado} onClick={() => void google()}>
            <img src="/assets/auth/google.svg" alt="" width={16} height={16} />
            {t('Continuar con Google')}
          </button>
          {esperando && (
            <p class="cuenta-espera" role="status">
              {t('Esperando la autorización en tu navegador…')}{' '}
              <button type="button" class="enlace" onClick={() => void cancelarGoogle()}>
                {t('Cancelar acceso con Google')}
              </button>
            </p>
          )}
          <p class="cuenta-divisor">{t('o con tu correo')}</p>
        </>
      )}
      <form class="cuenta-formulario" onSubmit={enviar}>
        {conCorreo && (
          <input
            type="email"
            aria-label={t('Correo electrónico')}
            placeholder={t('Correo electrónico')}
            required
            maxLength={254}
            autoComplete="email"
            value={correo}
            disabled={ocupado}
            onInput={(e) => {
              setCorreo((e.target as HTMLInputElement).value);
              setReenviar(false);
            }}
          />
        )}
        {conClave && (
          <CampoClave
            etiqueta={tipo === 'reset' ? 'Contraseña nueva' : 'Contraseña'}
            valor={clave}
            nueva={fresca}
            deshabilitado={ocupado}
            alCambiar={setClave}
          />
        )}
        {fresca && (
          <CampoClave etiqueta="Confirmar contraseña" valor={confirmar} nueva deshabilitado={ocupado} alCambiar={setConfirmar} />
        )}
        {esCodigo && (
          <>
            <p class="cuenta-linea">
              {t(tipo === 'signup-code' ? 'Código enviado a' : 'Si el correo está registrado, recibirás un código en')} {correoFlujo}
            </p>
            <input
              type="text"
              inputMode="numeric"
              autoComplete="one-time-code"
              pattern="[0-9]{6,10}"
              minLength={6}
              maxLength={10}
              required
              autoFocus
              aria-label={t('Código de verificación')}
              placeholder={t('Código de verificación')}
              value={codigo}
              disabled={ocupado}
              onInput={(e) => {
                const el = e.target as HTMLInputElement;
                const limpio = soloDigitos(el.value);
                el.value = limpio;
                setCodigo(limpio);
              }}
            />
          </>
        )}
        <button type="submit" class="boton-fila primario" disabled={bloqueado}>
          {etiquetaEnviar}
        </button>
      </form>
      {reenviar && tipo === 'login' && (
        <button type="button" class="enlace" disabled={ocupado || restantes > 0} onClick={enviarVerificacion}>
          {t('Enviar correo de verificación')}
        </button>
      )}
      <Enlaces>
        {tipo === 'login' ? (
          <>
            <button type="button" class="enlace" disabled={ocupado} onClick={() => ir('signup')}>
              {t('Crear cuenta')}
            </button>
            <button type="button" class="enlace" disabled={ocupado} onClick={() => ir('recovery')}>
              {t('¿Olvidaste tu contraseña?')}
            </button>
          </>
        ) : (
          <>
            <button type="button" class="enlace" disabled={ocupado} onClick={() => ir('login')}>
              {t('Volver a iniciar sesión')}
            </button>
            {esCodigo && (
              <button type="button" class="enlace" disabled={ocupado || restantes > 0} onClick={reenviarCodigo}>
                {t('Reenviar código') + segundos}
              </button>
            )}
          </>
        )}
      </Enlaces>
      {error && (
        <p class="error-linea" role="alert">
          {t(error)}
        </p>
      )}
      {aviso && (
        <p class="cuenta-aviso" role="status">
          {t(aviso)}
        </p>
      )}
    </div>
  );
}

function Enlaces({ children }: { children: ComponentChildren }) {
  return <div class="cuenta-enlaces">{children}</div>;
}
