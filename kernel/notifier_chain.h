/* The chain operations every kind of notifier chain shares; the caller
 * holds whatever serialises the chain. */
#pragma once

#include <vemar/notifier.h>

int notifier_chain_register(struct notifier_block **nl, struct notifier_block *n);
int notifier_chain_unregister(struct notifier_block **nl, struct notifier_block *n);
int notifier_call_chain(struct notifier_block **nl, unsigned long val, void *v, int nr_to_call, int *nr_calls);
int notifier_call_chain_robust(struct notifier_block **nl, unsigned long val_up, unsigned long val_down, void *v);
