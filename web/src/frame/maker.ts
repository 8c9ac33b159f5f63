// The maker's contact details are settings of the program's build (TAPFOLD_MAKER_* in CMake),
// which the program hands out with its server info. Until they are read, or when a build sets
// none, only the maker's name shows.
import { send } from "../lib/api";
import { create_store, use_store } from "../lib/store";

export interface MakerContact {
  name: string;
  phone: string;
  email: string;
  web: string;
}

const DEFAULT_NAME = "Zelwyn";
const store = create_store<MakerContact>({ name: DEFAULT_NAME, phone: "", email: "", web: "" });
let asked = false;

const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");

export function read_maker(m: unknown): MakerContact {
  const o = (m ?? {}) as Record<string, unknown>;
  return { name: text(o.name) || DEFAULT_NAME, phone: text(o.phone), email: text(o.email), web: text(o.web) };
}

function ask_once() {
  if (asked) return;
  asked = true;
  send("GET", "/api/server-info", undefined).then(
    ({ res, text: body }) => {
      if (res.ok) store.set(read_maker(JSON.parse(body)?.maker));
      else asked = false;
    },
    () => (asked = false),
  );
}

export function use_maker(): MakerContact {
  ask_once();
  return use_store(store);
}

// Phone, e-mail and web address, those the build sets, in that order.
export const contact_lines = (m: MakerContact) => [m.phone, m.email, m.web].filter(Boolean);

// The waiting page's first words: how to reach the maker, never with a blank where a number was.
export const call_words = (m: MakerContact) =>
  m.phone
    ? `Call ${m.name} on ${m.phone} and read them this code:`
    : `Call ${m.name} on the support number you were given and read them this code:`;
