// The credits of the signed-in user, under the account panel: the balance
// cards, kept fresh while the window is seen, and the card with the credit
// packs and the purchase history.
import { useEffect, useRef, useState } from 'preact/hooks';
import { accountCredits, openCreditCheckout, useT } from '../../../shared/ipc';
import { Icono } from '../../iconos';
import { noConfigurado } from '../ai/tareas';
import { fechaCompra, importe, leerSaldo, paquetes, porcentajeGratis, saldoInicial, type Saldo } from './saldo';
import './creditos.css';

export const intervaloSaldo = 5000;

// The balance, read at once, every 5 s while the document is visible, on
// every window focus and whenever the document becomes visible again.
function useSaldo(usuarioId: string | null) {
  const [saldo, setSaldo] = useState<Saldo | null>(null);
  const [fallo, setFallo] = useState('');
  useEffect(() => {
    setSaldo(null);
    setFallo('');
    if (!usuarioId) return;
    let activo = true;
    let leyendo = false;
    const leer = () => {
      if (!activo || leyendo) return;
      leyendo = true;
      accountCredits()
        .then((v) => {
          if (!activo || v === null || v === undefined) return;
          setSaldo(leerSaldo(v));
          setFallo('');
        })
        .catch((e) => activo && setFallo(String(e) || 'error'))
        .finally(() => {
          leyendo = false;
        });
    };
    const siVisible = () => {
      if (document.visibilityState === 'visible') leer();
    };
    leer();
    const reloj = setInterval(siVisible, intervaloSaldo);
    window.addEventListener('focus', leer);
    document.addEventListener('visibilitychange', siVisible);
    return () => {
      activo = false;
      clearInterval(reloj);
      window.removeEventListener('focus', leer);
      document.removeEventListener('visibilitychange', siVisible);
    };
  }, [usuarioId]);
  return { saldo, fallo };
}

export function Creditos({ usuarioId }: { usuarioId: string | null }) {
  const t = useT();
  const { saldo: leido, fallo } = useSaldo(usuarioId);
  const saldo = leido ?? saldoInicial;
  const [pestana, setPestana] = useState<'recharge' | 'history'>('recharge');
  const [cantidad, setCantidad] = useState<number>(50);
  const [abriendo, setAbriendo] = useState(false);
  const abriendoRef = useRef(false);
  const [errorPago, setErrorPago] = useState('');
  const vivo = useRef(true);
  useEffect(() => {
    vivo.current = true;
    return () => {
      vivo.current = false;
    };
  }, []);

  const pagar = () => {
    if (abriendoRef.current) return;
    abriendoRef.current = true;
    setAbriendo(true);
    setErrorPago('');
    openCreditCheckout(cantidad)
      .catch(() => vivo.current && setErrorPago('No se pudo abrir el pago. Inténtalo de nuevo.'))
      .finally(() => {
        abriendoRef.current = false;
        if (vivo.current) setAbriendo(false);
      });
  };

  const cambiarPestana = (p: 'recharge' | 'history') => {
    setPestana(p);
    setErrorPago('');
  };

  const pct = porcentajeGratis(saldo);
  return (
    <section class="creditos" data-creditos>
      <div class="creditos-tarjetas">
        <div class="credito-tarjeta permanente">
          <div class="credito-cabeza">
            <span>{t('Créditos permanentes')}</span>
            <span class="credito-insignia">
              <Icono nombre="infinity" tam={13} />
              {t('Permanente')}
            </span>
          </div>
          <div class="credito-cifra">
            <span class="credito-numero" data-cifra="permanente">
              {saldo.permanent}
            </span>
            <span class="credito-unidad">{t('imágenes')}</span>
          </div>
          <Icono nombre="crown" tam={96} clase="credito-corona" />
        </div>
        <div class="credito-tarjeta gratis">
          <div class="credito-cabeza">
            <span>{t('Gratis hoy')}</span>
            <Icono nombre="sparkles" tam={15} />
          </div>
          <div class="credito-cifra">
            <span class="credito-numero" data-cifra="gratis">
              {saldo.free_remaining}
            </span>
            <span class="credito-unidad" data-cifra="limite">
              {'/ ' + saldo.free_limit + ' ' + t('imágenes')}
            </span>
          </div>
          <div class="credito-barra">
            <span style={{ width: pct + '%' }} />
          </div>
        </div>
      </div>
      {fallo && (
        <p class="creditos-alerta" role="alert">
          {t(fallo === noConfigurado ? 'La IA no está configurada en esta versión' : 'No se pudo sincronizar la cuota. Inténtalo de nuevo.')}
        </p>
      )}

      <div class="creditos-compra">
        <div class="creditos-pestanas" role="group">
          <button type="button" class={pestana === 'recharge' ? 'elegida' : ''} aria-pressed={pestana === 'recharge'} onClick={() => cambiarPestana('recharge')}>
            <Icono nombre="cart" tam={14} />
            {t('Comprar créditos')}
          </button>
          <button type="button" class={pestana === 'history' ? 'elegida' : ''} aria-pressed={pestana === 'history'} onClick={() => cambiarPestana('history')}>
            <Icono nombre="clock" tam={14} />
            {t('Historial de compras')}
          </button>
        </div>

        {pestana === 'history' ? (
          saldo.purchases.length > 0 ? (
            <ul class="creditos-historial">
              {saldo.purchases.map((c, i) => (
                <li key={i}>
                  <span>{c.quantity + ' ' + t('imágenes')}</span>
                  <span class="compra-fecha">{fechaCompra(c.created_at)}</span>
                  <span class="compra-importe">{importe(c.amount)}</span>
                </li>
              ))}
            </ul>
          ) : (
            <div class="creditos-vacio">
              <Icono nombre="clock" tam={26} />
              <strong>{t('Todavía no hay compras')}</strong>
              <span>{t('Tus compras aparecerán aquí')}</span>
            </div>
          )
        ) : (
          <div class="creditos-recarga">
            <div class="tickets">
              {paquetes.map((p) => {
                const elegido = p.cantidad === cantidad;
                return (
                  <button
                    key={p.cantidad}
                    type="button"
                    class={'ticket' + (elegido ? ' elegido' : '')}
                    aria-pressed={elegido}
                    aria-label={`${p.cantidad} ${t('imágenes')} $${p.precio}`}
                    disabled={abriendo}
                    onClick={() => {
                      setCantidad(p.cantidad);
                      setErrorPago('');
                    }}
                  >
                    <span class="ticket-edicion">QUILMARK · CREDIT</span>
                    <span class="ticket-estrella">✦</span>
                    {elegido && <span class="ticket-marca">✓</span>}
                    {p.cantidad >= 500 && <span class="ticket-descuento">{t('10 % de descuento')}</span>}
                    <span class="ticket-cantidad">{p.cantidad}</span>
                    <span class="ticket-unidad">{t('imágenes')}</span>
                    <span class="ticket-precio">{'$' + p.precio}</span>
                  </button>
                );
              })}
            </div>
            <div class="creditos-pago">
              <div class="marcas-pago" role="img" aria-label="Alipay, Visa, Apple Pay, Google Pay" title="Alipay · Visa · Apple Pay · Google Pay">
                <span class="marca-pago">
                  <img src="/assets/payments/alipay.svg" alt="" />
                  Alipay
                </span>
                <span class="marca-pago">
                  <img src="/assets/payments/visa.svg" alt="" />
                </span>
                <span class="marca-pago">
                  <img src="/assets/payments/apple-pay.svg" alt="" />
                </span>
                <span class="marca-pago">
                  <img src="/assets/payments/google-pay.svg" alt="" />
                </span>
              </div>
              <button type="button" class="boton-fila primario boton-pagar" aria-busy={abriendo} onClick={pagar}>
                {abriendo ? t('Abriendo pago…') : t('Pagar ahora')}
              </button>
            </div>
            {errorPago && (
              <p class="error-linea creditos-error" role="alert">
                {t(errorPago)}
              </p>
            )}
          </div>
        )}
      </div>
    </section>
  );
}
