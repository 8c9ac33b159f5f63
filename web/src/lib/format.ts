// Money, dates and sizes as people read them.

function grouped(amount: number, minDecimals: number): string {
  return amount.toLocaleString(undefined, { minimumFractionDigits: minDecimals, maximumFractionDigits: 2 });
}

// Rounded to cents first, so a tiny negative remainder never shows as "-Le0".
function signed(amount: number, symbol: string, cents_in_full: boolean): string {
  const cents = Math.round(amount * 100) / 100;
  const decimals = cents_in_full && !Number.isInteger(cents) ? 2 : 0;
  return (cents < 0 ? "-" : "") + symbol + grouped(Math.abs(cents), decimals);
}

export function format_money(amount: number, symbol: string): string {
  return signed(amount, symbol, false);
}

// Dollars are read in cents: $3,437.50, never $3,437.5; whole dollars stay $12.
export function format_dollars(amount: number): string {
  return signed(amount, "$", true);
}

// The change to give in leones and in dollars, joined: "Le500 + $2.00"; empty when there is none.
export function change_text(leones: number, dollars: number, money: (n: number) => string): string {
  return [leones > 0 ? money(leones) : "", dollars > 0 ? format_dollars(dollars) : ""].filter(Boolean).join(" + ");
}

function as_date(text: string): Date {
  return new Date(text.length <= 10 ? `${text}T00:00:00` : text);
}

function shown(text: string | null | undefined, options: Intl.DateTimeFormatOptions): string {
  if (!text) return "";
  const d = as_date(text);
  return Number.isNaN(d.getTime()) ? text : d.toLocaleDateString(undefined, options);
}

export function format_date(text: string | null | undefined): string {
  return shown(text, { day: "numeric", month: "short", year: "numeric" });
}

// A stored moment as the device's local date and time.
export function format_date_time(text: string | null | undefined): string {
  if (!text) return "";
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? text : d.toLocaleString();
}

export function format_day_short(day: string | null | undefined): string {
  return shown(day, { weekday: "short", day: "numeric", month: "short" });
}

export function format_bytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

export function today_local(now: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

// Names as people count them: T2 before T10, "bar 3" beside "Bar 3".
const natural = new Intl.Collator("en", { numeric: true, sensitivity: "base" });
export const by_natural_name = (a: string, b: string) => natural.compare(a, b);
