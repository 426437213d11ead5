// Mail client setup: the servers, ports and encryption a mail program uses
// for the mailboxes of one of the account's domains.
import type { ComponentChildren } from 'preact';
import { useLoader } from '../../loader';
import { EmptyState, LoadError, Loading, PageHeader } from '../../ui/page';
import { DomainSelect, useDomainChoice } from '../../ui/domain-choice';
import { endpointText, type Endpoint } from './logic';

interface EmailConfig {
  username?: string;
  secure?: { imap?: Endpoint; pop3?: Endpoint; smtp?: Endpoint; smtp_starttls?: Endpoint };
  insecure?: { imap?: Endpoint; pop3?: Endpoint; smtp?: Endpoint };
  note?: string;
  webmail?: string;
  autoconfig_url?: string;
}

function Fact(props: { label: string; children: ComponentChildren }) {
  return (
    <div>
      <dt>{props.label}</dt>
      <dd>{props.children}</dd>
    </div>
  );
}

export function MailSetupScreen(_props: { params?: Record<string, string> }) {
  const { domains, domain, setDomain } = useDomainChoice();
  const config = useLoader<EmailConfig>(domain === null ? null : '/api/email-config?domain=' + encodeURIComponent(domain));
  const c = config.data;

  return (
    <>
      <PageHeader
        title="Mail client setup"
        actions={<DomainSelect domains={domains} domain={domain} onChange={setDomain} />}
      />
      {domain === null ? (
        <EmptyState>This account has no domains.</EmptyState>
      ) : config.loading ? (
        <Loading />
      ) : config.error ? (
        <LoadError error={config.error} />
      ) : c ? (
        <>
          <section class="ui-panel" aria-labelledby="mail-setup-secure">
            <h2 id="mail-setup-secure">Recommended (encrypted)</h2>
            <dl class="ui-facts">
              <Fact label="Username">
                <code>{c.username}</code>
              </Fact>
              <Fact label="Password">the mailbox password</Fact>
              <Fact label="Incoming IMAP">{endpointText(c.secure?.imap)}</Fact>
              <Fact label="Incoming POP3">{endpointText(c.secure?.pop3)}</Fact>
              <Fact label="Outgoing SMTP">{endpointText(c.secure?.smtp)}</Fact>
              <Fact label="Outgoing SMTP (STARTTLS)">{endpointText(c.secure?.smtp_starttls)}</Fact>
            </dl>
            {c.note && <p class="ui-hint">{c.note}</p>}
          </section>
          <section class="ui-panel" aria-labelledby="mail-setup-other">
            <h2 id="mail-setup-other">Other</h2>
            <dl class="ui-facts">
              <Fact label="Webmail">
                {c.webmail ? (
                  <a href={c.webmail} target="_blank" rel="noopener noreferrer">
                    {c.webmail}
                  </a>
                ) : (
                  '—'
                )}
              </Fact>
              <Fact label="Autoconfig (Thunderbird)">
                <code>{c.autoconfig_url}</code>
              </Fact>
              <Fact label="IMAP, unencrypted">{endpointText(c.insecure?.imap)}</Fact>
              <Fact label="POP3, unencrypted">{endpointText(c.insecure?.pop3)}</Fact>
              <Fact label="SMTP, unencrypted">{endpointText(c.insecure?.smtp)}</Fact>
            </dl>
          </section>
        </>
      ) : null}
    </>
  );
}
