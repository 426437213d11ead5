import type { ComponentType } from 'preact';
import { EmptyState, PageHeader } from '../ui/page';

// Stands in for a screen that is registered but not built yet.
export function Placeholder({ title }: { title: string }) {
  return (
    <>
      <PageHeader title={title} />
      <EmptyState>This screen is not built yet.</EmptyState>
    </>
  );
}

export function placeholder(title: string): ComponentType<{ params: Record<string, string> }> {
  const Screen = () => <Placeholder title={title} />;
  Screen.displayName = 'Placeholder(' + title + ')';
  return Screen;
}
