// /admin/custombuild: the database engine panel on its own until the
// CustomBuild screen hosts it under its mysql options.
import { PageHeader } from '../../ui/page';
import { DBEnginePanel } from './DBEnginePanel';

export function CustomBuildScreen(_props: { params?: Record<string, string> }) {
  return (
    <>
      <PageHeader title="CustomBuild" />
      <DBEnginePanel />
    </>
  );
}
