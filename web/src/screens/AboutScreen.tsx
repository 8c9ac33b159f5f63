// Which venue this installation serves, which software and version this device runs, and who
// made it. The version is the page's own, so a page not yet reloaded after an update shows
// the older one.
import { contact_lines, use_maker } from "../frame/maker";
import { APP_VERSION } from "../lib/api";
import { use_settings } from "../lib/venue";
import { PageTitle } from "../ui/PageTitle";

export const PRODUCT_NAME = "Tapfold";

export function AboutScreen() {
  const { venueName, address, tagline } = use_settings();
  const maker = use_maker();
  const contact = contact_lines(maker);
  return (
    <section class="screen">
      <PageTitle icon="info">About</PageTitle>
      <div class="card narrow">
        <h2>{venueName}</h2>
        {(address || tagline) && (
          <p class="muted">
            {address}
            {address && tagline && " · "}
            {tagline && `“${tagline}”`}
          </p>
        )}
        <dl class="facts">
          <dt>Software</dt>
          <dd>{PRODUCT_NAME}</dd>
          <dt>Version</dt>
          <dd>v{APP_VERSION}</dd>
        </dl>
      </div>
      <div class="card narrow">
        <h2>Developed by</h2>
        <div class="maker">
          <img src="/developer-logo.png" alt={maker.name} width={96} height={96} />
          <div>
            <strong>{maker.name}</strong>
            {contact.length > 0 ? (
              contact.map((c) => (
                <div key={c} class="muted">
                  {c}
                </div>
              ))
            ) : (
              <div class="muted">{`Made and looked after by ${maker.name}.`}</div>
            )}
          </div>
        </div>
      </div>
    </section>
  );
}
