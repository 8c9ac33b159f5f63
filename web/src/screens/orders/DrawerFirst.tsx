// Taking payment needs the person's open drawer. This says so and leads to the Drawers screen;
// it takes the props of the drawer-opening dialog, which can stand in its place.
import type { User } from "../../app/session";
import { navigate } from "../../app/router";
import { Modal } from "../../ui/Modal";

interface Props {
  user: User;
  on_close: () => void;
  on_opened: () => void;
}

export function DrawerFirst({ on_close }: Props) {
  return (
    <Modal title="Open a drawer" narrow on_close={on_close}>
      <p>Open your drawer first — a manager starts it with your float.</p>
      <div class="actions">
        <button type="button" class="button" onClick={on_close}>
          Close
        </button>
        <button type="button" class="button primary" onClick={() => navigate("/drawers")}>
          Drawers
        </button>
      </div>
    </Modal>
  );
}
