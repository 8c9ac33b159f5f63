// Words and colours for the codes the server stores. A code without a word shows unchanged.

export type Words = Readonly<Record<string, string>>;

export function word(words: Words, code: string | null | undefined): string {
  if (code == null) return "";
  return Object.prototype.hasOwnProperty.call(words, code) ? words[code] : code;
}

export const ROLE_WORDS: Words = {
  ADMIN: "Owner / Admin",
  MANAGER: "Manager",
  CASHIER: "Cashier",
  WAITER: "Waiter",
  BARTENDER: "Bartender",
  KITCHEN: "Kitchen",
};

export const ORDER_KIND_WORDS: Words = { TABLE: "Table", COUNTER: "Bar counter", TAKEAWAY: "Takeaway", TAB: "Tab" };

export const ORDER_STATUS_WORDS: Words = { OPEN: "Open", PAID: "Paid", CANCELLED: "Cancelled" };

export const PAYMENT_METHODS = ["CASH", "ORANGE_MONEY", "AFRIMONEY", "CARD"] as const;
export const PAYMENT_METHOD_WORDS: Words = {
  CASH: "Cash",
  ORANGE_MONEY: "Orange Money",
  AFRIMONEY: "Afrimoney",
  CARD: "Card",
};

export const TAKINGS_WORDS: Words = { ...PAYMENT_METHOD_WORDS, CASH_USD: "Dollars (cash)", FREE: "Free entry" };

export const TABLE_STATUSES = ["FREE", "RESERVED", "OCCUPIED", "BILL", "CLEANING"] as const;
export const TABLE_STATUS_WORDS: Words = {
  FREE: "Free",
  RESERVED: "Reserved",
  OCCUPIED: "Occupied",
  BILL: "Bill asked",
  CLEANING: "Needs cleaning",
};

export const RESERVATION_STATUS_WORDS: Words = {
  BOOKED: "Booked",
  SEATED: "Seated",
  CANCELLED: "Cancelled",
  NO_SHOW: "Didn't come",
};

export const EVENT_KIND_WORDS: Words = {
  KARAOKE: "Karaoke night",
  PARTY: "Party night",
  BIRTHDAY: "Birthday",
  GROUP: "Group booking",
  OTHER: "Other",
};

export const ITEM_STATUS_WORDS: Words = { NEW: "New", PREPARING: "Preparing", READY: "Ready", SERVED: "Served" };

export const STATION_KINDS = ["KITCHEN", "BAR", "GRILL", "OTHER"] as const;
export const STATION_KIND_WORDS: Words = { KITCHEN: "Kitchen", BAR: "Bar", GRILL: "Grill", OTHER: "Other" };

export const LOCATION_KIND_WORDS: Words = { STORE: "Store room", BAR: "Bar", KITCHEN: "Kitchen", OTHER: "Other" };

export const MOVE_KIND_WORDS: Words = {
  RECEIVE: "Delivery",
  TRANSFER: "Transfer",
  SALE: "Sold",
  SALE_RETURN: "Void returned",
  WASTE: "Written off",
  COUNT: "Count correction",
};

// Colours that carry meaning, the same on every screen.
export const TABLE_STATUS_COLOURS: Words = {
  FREE: "#16a34a",
  RESERVED: "#9333ea",
  OCCUPIED: "#2563eb",
  BILL: "#d97706",
  CLEANING: "#64748b",
};

export const SHORT_COLOUR = "#b3261e";
export const OVER_COLOUR = "#0f9f86";
export const BALANCED_COLOUR = "#16a34a";
