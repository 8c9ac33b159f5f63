// Which bar this device belongs to, where a venue has more than one. Kept on the device only.
import { device_bar_of, set_device_bar, use_bars, use_device_bar } from "../../lib/venue";
import { Field, IdSelect } from "../../ui/form";

export function DeviceBarCard() {
  const bars = use_bars();
  use_device_bar(); // redraws when the choice changes
  if (bars.length < 2) return null;
  const current = device_bar_of(bars);
  return (
    <div class="card narrow">
      <h2>This device</h2>
      <Field label="This device is at">
        <IdSelect value={current} rows={bars} none="No bar in particular" on_change={set_device_bar} />
      </Field>
      <p class="muted small">
        Counter sales rung up here belong to this bar: its drinks are made there and come out of its stock. Table bills
        follow their area's bar. Kept on this device only.
      </p>
    </div>
  );
}
