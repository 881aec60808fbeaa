// The place of a view that the page does not have yet: it keeps the layout and names
// what will stand there.
export function Slot({ name, className = '' }: { name: string; className?: string }) {
  return <div className={`slot ${className}`.trim()} data-slot={name} />;
}
