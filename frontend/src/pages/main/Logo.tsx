// The product logo: a rounded square with a selection frame and a spark.
export function Logo({ tam = 28 }: { tam?: number }) {
  return (
    <svg class="logo" width={tam} height={tam} viewBox="0 0 32 32" aria-hidden="true">
      <defs>
        <linearGradient id="logo-fondo" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stop-color="#3aa0ff" />
          <stop offset="1" stop-color="#1463d8" />
        </linearGradient>
      </defs>
      <rect x="1" y="1" width="30" height="30" rx="8" fill="url(#logo-fondo)" />
      <path d="M9 13V9h4M19 9h4v4M23 19v4h-4M13 23H9v-4" fill="none" stroke="#fff" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round" />
      <circle cx="16" cy="16" r="2.6" fill="#fff" />
    </svg>
  );
}
