// The submit button of a form whose change goes to review first.
export function ReviewSubmit(props: { disabled: boolean }) {
  return (
    <div class="dom-actions">
      <button type="submit" class="primary" disabled={props.disabled}>
        Review
      </button>
    </div>
  );
}
