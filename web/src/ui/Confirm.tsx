import { Modal } from "./Modal";

interface ConfirmProps {
  question: string;
  yes: string;
  on_yes: () => void;
  on_no: () => void;
}

// A yes-or-no question before a change that is hard to undo.
export function Confirm({ question, yes, on_yes, on_no }: ConfirmProps) {
  return (
    <Modal narrow on_close={on_no}>
      <p class="question">{question}</p>
      <div class="actions">
        <button type="button" class="button" onClick={on_no}>
          Cancel
        </button>
        <button type="button" class="button primary" onClick={on_yes}>
          {yes}
        </button>
      </div>
    </Modal>
  );
}
