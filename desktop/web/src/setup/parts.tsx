// The pieces every setup step shows: its header and the card that stands in for a step whose
// prerequisite is missing.
import { ShieldCheck } from 'lucide-react';
import { Button } from '../components/Button';

export function SetupStepHeader({ eyebrow, title, description }: { eyebrow: string; title: string; description: string }) {
  return (
    <header className="mb-5">
      <p className="font-mono text-[10.5px] font-medium tracking-[0.14em] text-zinc-500 uppercase">{eyebrow}</p>
      <h1 className="mt-1 text-[26px] leading-tight font-bold tracking-tight text-zinc-950">{title}</h1>
      <p className="mt-1.5 max-w-3xl text-[13px] text-zinc-600">{description}</p>
    </header>
  );
}

export function SetupPrerequisiteCard({
  title,
  text,
  action,
}: {
  title: string;
  text: string;
  action?: { label: string; onClick: () => void };
}) {
  return (
    <div className="mx-auto flex max-w-xl flex-col items-center rounded-2xl border border-zinc-200 bg-(--bg-elev) px-8 py-10 text-center shadow-[var(--card-shadow)]">
      <span className="grid size-11 place-items-center rounded-xl bg-cyan-50 text-cyan-700">
        <ShieldCheck size={22} aria-hidden />
      </span>
      <h2 className="mt-4 text-[17px] font-semibold">{title}</h2>
      <p className="mt-1.5 text-[13px] text-zinc-600">{text}</p>
      {action && (
        <Button variant="secondary" className="mt-5" onClick={action.onClick}>
          {action.label}
        </Button>
      )}
    </div>
  );
}
