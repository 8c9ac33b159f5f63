// Takes a line off a form that has more than one.
export function RemoveLine({ shown, on_remove }: { shown: boolean; on_remove: () => void }) {
  if (!shown) return null;
  return (
    <button type="button" class="button small ghost" onClick={on_remove}>
      Remove
    </button>
  );
}
