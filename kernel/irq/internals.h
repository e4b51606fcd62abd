/* What the files of the generic interrupt layer share among themselves and
 * nobody else calls. */
#pragma once

#include <vemar/irqdesc.h>
#include <vemar/interrupt.h>

__BEGIN_DECLS
/* Runs the chain with the descriptor lock dropped (ST_IN_PROGRESS set). */
irqreturn_t handle_irq_event(struct irq_desc *desc);
irqreturn_t __handle_irq_event_percpu(struct irq_desc *desc);
irqreturn_t handle_irq_event_percpu(struct irq_desc *desc);
void note_interrupt(struct irq_desc *desc, irqreturn_t action_ret);
bool irq_wait_for_poll(struct irq_desc *desc);
int check_irq_resend(struct irq_desc *desc, bool inject);
int __irq_set_trigger(struct irq_desc *desc, unsigned long flags);
int irq_setup_affinity(struct irq_desc *desc);
int irq_do_set_affinity(struct irq_data *data, const struct cpumask *mask, bool force);
void __enable_irq(struct irq_desc *desc);
void __disable_irq(struct irq_desc *desc);
void __irq_wake_thread(struct irq_desc *desc, struct irq_handler_record *action);
void __synchronize_hardirq(struct irq_desc *desc, bool sync_chip);
int __setup_irq(unsigned int irq, struct irq_desc *desc, struct irq_handler_record *new_action);
irqreturn_t irq_thread_run(struct irq_desc *desc, struct irq_handler_record *action);
void print_irq_desc(unsigned int irq, struct irq_desc *desc);
void kstat_incr_irqs_this_cpu(struct irq_desc *desc);
void irq_percpu_count(struct irq_desc *desc);
extern bool noirqdebug;
extern struct irq_handler_record chained_action;
extern bool force_irqthreads;
__END_DECLS

/* The may-run test of the serialised flow handlers. */
static inline bool irq_desc_in_progress(struct irq_desc *desc)
{
	return irq_desc_state(desc, ST_IN_PROGRESS);
}
