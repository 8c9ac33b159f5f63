import { useState } from "preact/hooks";
import { THEMES, apply_theme, read_theme } from "../lib/venue";

export function ThemeSwitcher() {
  const [current, set_current] = useState(read_theme);
  return (
    <div class="theme-switcher" role="radiogroup" aria-label="Appearance">
      {THEMES.map((t) => (
        <button
          key={t.id}
          type="button"
          role="radio"
          aria-checked={t.id === current}
          aria-label={t.label}
          title={t.label}
          class="swatch"
          style={{ background: t.swatch }}
          onClick={() => {
            apply_theme(t.id);
            set_current(t.id);
          }}
        />
      ))}
    </div>
  );
}
