import type { ComponentType } from 'preact';
import type { Level, MenuEntry } from '../menu/types';

export type { MenuEntry };

export interface ScreenDef {
  level: Level;
  path: string; // relative to the level's branch, e.g. 'login-keys' or 'users/:name'
  title: string;
  component: ComponentType<{ params: Record<string, string> }>;
}

export interface Module {
  id: string;
  screens: ScreenDef[];
  menu: MenuEntry[];
}
