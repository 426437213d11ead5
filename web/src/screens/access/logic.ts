// Feature access: which of the gated features an account may use.

export interface AccessAccount {
  user: string;
  level: string;
  override?: Record<string, boolean> | null;
  directadmin_flags?: Record<string, string> | null;
}

/** The select's value of a feature for an account: its override, else "default". */
export function choiceOf(a: AccessAccount, feature: string): 'default' | 'on' | 'off' {
  const o = a.override?.[feature];
  return o === undefined ? 'default' : o ? 'on' : 'off';
}

/** What "default" means for the account: the policy, or its DirectAdmin flag under "directadmin". */
export function effectiveDefault(policy: string | undefined, a: AccessAccount, feature: string): 'on' | 'off' {
  if (policy === 'off') return 'off';
  if (policy === 'on' || policy === undefined) return 'on';
  return a.directadmin_flags?.[feature] === 'OFF' ? 'off' : 'on';
}
