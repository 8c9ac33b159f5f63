// The maker's contact details are a setting of the build (VITE_MAKER_* variables).
export const MAKER = {
  name: "Zelwyn",
  phone: import.meta.env.VITE_MAKER_PHONE ?? "",
  email: import.meta.env.VITE_MAKER_EMAIL ?? "",
  web: import.meta.env.VITE_MAKER_WEB ?? "",
};

export const maker_contact = () => [MAKER.phone, MAKER.email, MAKER.web].filter(Boolean);
