// The shared in-page stores: venue settings, logo, background photo, colour theme and this
// device's bar.
import { useCallback, useEffect, useState } from "preact/hooks";
import { api } from "./api";
import { format_money } from "./format";
import { read_local, write_local } from "./storage";
import { create_store, use_store } from "./store";

export interface VenueSettings {
  venueName: string;
  tagline: string;
  address: string;
  phone: string;
  email: string;
  currency: string;
  taxEnabled: boolean;
  taxRate: number;
  taxLabel: string;
  pricesIncludeTax: boolean;
  serviceChargeEnabled: boolean;
  serviceChargeRate: number;
  dayCutoff: string;
  waitersTakePayment: boolean;
  receiptNote: string;
  usdEnabled: boolean;
  doorFee: number;
  ownerWhatsapp: string;
}

export const DEFAULT_SETTINGS: VenueSettings = {
  venueName: "Tapfold",
  tagline: "",
  address: "",
  phone: "",
  email: "",
  currency: "Le",
  taxEnabled: false,
  taxRate: 15,
  taxLabel: "GST",
  pricesIncludeTax: true,
  serviceChargeEnabled: false,
  serviceChargeRate: 10,
  dayCutoff: "06:00",
  waitersTakePayment: false,
  receiptNote: "",
  usdEnabled: false,
  doorFee: 0,
  ownerWhatsapp: "",
};

const settings_store = create_store<VenueSettings>(DEFAULT_SETTINGS);

export async function load_settings(): Promise<void> {
  try {
    const s = await api.get<VenueSettings>("/api/settings");
    if (s) settings_store.set({ ...DEFAULT_SETTINGS, ...s });
  } catch {
    // keep what is there
  }
}

export const set_settings = (s: VenueSettings) => settings_store.set(s);
export const use_settings = () => use_store(settings_store);
// for work outside a component, such as printing a slip
export const current_settings = () => settings_store.get();

export function use_money(): (amount: number) => string {
  const { currency } = use_settings();
  return useCallback((amount: number) => format_money(amount, currency), [currency]);
}

// Logo and background photo, as data URLs.

const logo_store = create_store<string | null>(null);

export async function load_logo(): Promise<void> {
  try {
    const r = await api.get<{ dataUrl: string | null }>("/api/settings/crest");
    logo_store.set(r?.dataUrl || null);
  } catch {
    // no logo
  }
}

export const set_logo = (dataUrl: string | null) => logo_store.set(dataUrl || null);
export const use_logo = () => use_store(logo_store);
export const current_logo = () => logo_store.get();

export function set_background(dataUrl: string | null | undefined): void {
  // Quotes and backslashes would end the url() early; in a data URL they may be percent-encoded.
  const value = dataUrl ? `url("${dataUrl.replace(/["\\\n\r]/g, (c) => encodeURIComponent(c))}")` : "none";
  document.documentElement.style.setProperty("--bg-photo", value);
}

// Colour themes.

export interface Theme {
  id: string;
  label: string;
  swatch: string;
}

export const THEMES: readonly Theme[] = [
  { id: "", label: "Lounge (default)", swatch: "#e0461b" },
  { id: "after-hours", label: "After hours (dark)", swatch: "#0a070e" },
  { id: "soft-paper", label: "Soft Paper", swatch: "#2b2723" },
  { id: "midnight", label: "Midnight", swatch: "#0c0e12" },
  { id: "ocean", label: "Ocean", swatch: "#0f2a35" },
  { id: "forest", label: "Forest", swatch: "#14231a" },
  { id: "sandstone", label: "Sandstone", swatch: "#2e2418" },
];

const THEME_KEY = "theme";

export const read_theme = () => read_local(THEME_KEY) ?? "";

export function apply_theme(id: string): void {
  const root = document.documentElement;
  if (id) root.setAttribute("data-theme", id);
  else root.removeAttribute("data-theme");
  write_local(THEME_KEY, id);
}

// This device's bar.

const DEVICE_BAR_KEY = "tapfold.deviceBar";

function parse_bar(text: string | null): number | null {
  if (text === null || !/^\d+$/.test(text.trim())) return null;
  const n = Number(text);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

const device_bar_store = create_store<number | null>(parse_bar(read_local(DEVICE_BAR_KEY)));

export const use_device_bar = () => use_store(device_bar_store);

export function set_device_bar(id: number | null): void {
  write_local(DEVICE_BAR_KEY, id === null ? null : String(id));
  device_bar_store.set(id);
}

export function device_bar_of(bars: readonly { id: number }[]): number | null {
  const id = device_bar_store.get();
  return id !== null && bars.some((b) => b.id === id) ? id : null;
}

// Once-per-screen reads.

export interface Bar {
  id: number;
  name: string;
}

export function use_bars(): Bar[] {
  const [bars, set_bars] = useState<Bar[]>([]);
  useEffect(() => {
    let live = true;
    api.get<Bar[]>("/api/bars").then(
      (b) => live && set_bars(b ?? []),
      () => live && set_bars([]),
    );
    return () => {
      live = false;
    };
  }, []);
  return bars;
}

export interface NightRate {
  rate: number | null;
  day: string;
  usdEnabled: boolean;
}

export function use_night_rate(): { rate: NightRate | null; reload: () => void } {
  const [rate, set_rate] = useState<NightRate | null>(null);
  const reload = useCallback(() => {
    api.get<NightRate>("/api/rate").then(
      (r) => set_rate(r ?? null),
      () => {},
    );
  }, []);
  useEffect(reload, [reload]);
  return { rate, reload };
}
