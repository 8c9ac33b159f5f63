declare const __APP_VERSION__: string;

interface ImportMetaEnv {
  readonly VITE_MAKER_PHONE?: string;
  readonly VITE_MAKER_EMAIL?: string;
  readonly VITE_MAKER_WEB?: string;
}
