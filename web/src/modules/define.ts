// The one way a screen is registered: a module is built from a list of
// pages, each a screen with its component, and a page that names a menu group
// also gets a menu entry pointing at it, labelled with the screen's title.

import type { Level } from '../menu/types';
import type { Module, ScreenDef } from './types';

export interface Page {
  level: Level;
  path: string;
  label: string;
  group?: string;
  evolution?: string;
  feature?: string;
  component: ScreenDef['component'];
}

export function defineModule(id: string, pages: Page[]): Module {
  return {
    id,
    screens: pages.map((p) => ({
      level: p.level,
      path: p.path,
      title: p.label,
      component: p.component,
    })),
    menu: pages
      .filter((p) => p.group !== undefined)
      .map((p) => {
        const e: Module['menu'][number] = {
          level: p.level,
          group: p.group!,
          to: '/' + p.level + '/' + p.path,
          label: p.label,
        };
        if (p.evolution) e.evolution = p.evolution;
        if (p.feature) e.feature = p.feature;
        return e;
      }),
  };
}
