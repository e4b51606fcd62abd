// The quiescent-state report of a long spin (stop-machine), on the host:
// grace periods come from the host_rcu stand-in, which needs none.
extern "C" void rcu_momentary_dyntick_idle(void) {}
