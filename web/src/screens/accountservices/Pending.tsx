// The page of an account-service screen whose listing has no data yet.
import type { ComponentChildren } from 'preact';
import { LoadError, Loading } from '../../ui/page';

// `header` over Loading while the listing loads, over LoadError once it failed.
export function ListingPending(props: { header: ComponentChildren; loading: boolean; error: string }) {
  return (
    <>
      {props.header}
      {props.loading ? <Loading /> : <LoadError error={props.error} />}
    </>
  );
}
