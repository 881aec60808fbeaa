// The interface's buttons. Their help text is a title, written in key-text form and
// shown in the platform's labels.

import { forwardRef, type ButtonHTMLAttributes } from 'react';
import { keyLabel } from '../../lib/keyLabel';
import { Icon, type IconName } from './Icon';

type Variant = 'default' | 'primary' | 'ghost' | 'danger';

interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: Variant;
  size?: 'sm' | 'md';
  active?: boolean;
  icon?: IconName;
}

const classesOf = (base: string, variant: Variant, size: string, active: boolean | undefined, extra?: string) =>
  [base, `btn-${variant}`, `btn-${size}`, active && 'on', extra].filter(Boolean).join(' ');

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = 'default', size = 'md', active, icon, className, title, type = 'button', children, ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      className={classesOf('btn', variant, size, active, className)}
      title={title === undefined ? undefined : keyLabel(title)}
      aria-pressed={active === undefined ? undefined : active}
      {...rest}
    >
      {icon && <Icon name={icon} size={size === 'sm' ? 14 : 16} />}
      {children}
    </button>
  );
});

interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'title'> {
  icon: IconName;
  title: string;
  label?: string;
  variant?: Variant;
  size?: 'sm' | 'md';
  active?: boolean;
}

// A button drawn by its icon alone; its title is also its accessible name.
export const IconButton = forwardRef<HTMLButtonElement, IconButtonProps>(function IconButton(
  { icon, title, label, variant = 'ghost', size = 'md', active, className, type = 'button', ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      className={classesOf(variant === 'danger' ? 'btn icon-btn btn-ghost' : 'btn icon-btn', variant, size, active, className)}
      title={keyLabel(title)}
      aria-label={label ?? keyLabel(title)}
      aria-pressed={active === undefined ? undefined : active}
      {...rest}
    >
      <Icon name={icon} size={size === 'sm' ? 14 : 16} />
    </button>
  );
});
