/* Host layer for the UART drivers' tests: a register file whose accesses a
 * test models (struct host_mmio_device in asm/io.h), a serial-core port
 * state with its transmit ring and flip buffers read back as text and
 * flags, clocks by name and rate that a test hands out, and ioremap of
 * the fake register file's physical address.  Include once per test. */
#pragma once

#include <string>
#include <vector>
#include <map>
#include <cstring>
#include <asm/io.h>
#include <vemar/serial_core.h>
#include <vemar/tty.h>
#include <vemar/tty_flip.h>
#include <vemar/clk.h>
#include <vemar/err.h>
#include <vemar/errno.h>

/* The physical address the fake register file answers at. */
constexpr phys_addr_t FAKE_UART_PHYS = 0x10000000;
constexpr unsigned long FAKE_UART_SIZE = 0x1000;

/* The registers as memory, with the test's routines for the registers
 * that have side effects. */
class fake_regs : public host_mmio_device {
public:
	fake_regs()
	{
		base = (unsigned long)mem_;
		size = sizeof(mem_);
		read = [](struct host_mmio_device *d, unsigned long off, unsigned int w) -> u64 {
			return static_cast<fake_regs *>(d)->on_read(off, w);
		};
		write = [](struct host_mmio_device *d, unsigned long off, u64 v, unsigned int w) {
			static_cast<fake_regs *>(d)->on_write(off, (u32)v, w);
		};
		::host_mmio_device = this;
	}
	virtual ~fake_regs() { ::host_mmio_device = nullptr; }
	fake_regs(const fake_regs &) = delete;
	fake_regs &operator=(const fake_regs &) = delete;

	unsigned char *membase() { return mem_; }
	u32 &reg(unsigned long off) { return *(u32 *)(mem_ + off); }
	/* Every write in order, (offset, value). */
	std::vector<std::pair<unsigned long, u32>> writes;

protected:
	virtual u32 on_read(unsigned long off, unsigned int w)
	{
		u32 v = reg(off & ~3UL);
		return w == 1 ? (v & 0xff) : w == 2 ? (v & 0xffff) : v;
	}
	virtual void on_write(unsigned long off, u32 v, unsigned int w)
	{
		writes.emplace_back(off, v);
		if (w == 1)
			mem_[off] = (u8)v;
		else
			reg(off & ~3UL) = v;
	}

private:
	alignas(8) unsigned char mem_[FAKE_UART_SIZE] = {};
};

fake_regs *fake_current;

extern "C" void *ioremap(phys_addr_t phys, size_t)
{
	if (fake_current && phys == FAKE_UART_PHYS)
		return fake_current->membase();
	return nullptr;
}
extern "C" void iounmap(volatile void *)
{
}

/* Clocks: a test names the ones that exist and their rates; a name given
 * EPROBE_DEFER is a provider not yet there. */
struct clk {
	const char *name;
	unsigned long rate;
	int prepared, enabled;
};
std::map<std::string, long> fake_clocks; /* rate, or a negative error */
std::vector<struct clk *> fake_clocks_out;

extern "C" struct clk *clk_get(struct device *, const char *id)
{
	auto it = fake_clocks.find(id ? id : "");
	if (it == fake_clocks.end())
		return (struct clk *)ERR_PTR(-ENOENT);
	if (it->second < 0)
		return (struct clk *)ERR_PTR(it->second);
	struct clk *c = new ::clk{ id, (unsigned long)it->second, 0, 0 };
	fake_clocks_out.push_back(c);
	return c;
}
extern "C" void clk_put(struct clk *c)
{
	for (auto &p : fake_clocks_out)
		if (p == c)
			p = nullptr;
	delete c;
}
extern "C" int clk_prepare(struct clk *c)
{
	if (c)
		c->prepared++;
	return 0;
}
extern "C" void clk_unprepare(struct clk *c)
{
	if (c)
		c->prepared--;
}
extern "C" int clk_enable(struct clk *c)
{
	if (c)
		c->enabled++;
	return 0;
}
extern "C" void clk_disable(struct clk *c)
{
	if (c)
		c->enabled--;
}
extern "C" unsigned long clk_get_rate(struct clk *c)
{
	return c ? c->rate : 0;
}

/* A port's serial-core state: the transmit ring and the receive side's
 * flip buffers, without a terminal. */
struct port_state {
	struct uart_state state = {};
	char ring[UART_XMIT_SIZE] = {};
	bool attached = false;

	port_state() = default;
	port_state(const port_state &) = delete;
	port_state &operator=(const port_state &) = delete;
	~port_state()
	{
		if (attached)
			tty_buffer_free_all(&state.port);
	}
	void attach(struct uart_port *port)
	{
		if (attached)
			tty_buffer_free_all(&state.port);
		state = {};
		attached = true;
		tty_port_init(&state.port);
		state.xmit.buf = ring;
		state.uart_port = port;
		port->state = &state;
		spin_lock_init(&port->lock);
	}
	void queue(const std::string &s)
	{
		for (char c : s) {
			ring[state.xmit.head] = c;
			state.xmit.head = (state.xmit.head + 1) & (UART_XMIT_SIZE - 1);
		}
	}
	/* What reached the flip buffers: the characters, and the flags as
	 * letters (n normal, b break, p parity, f frame, o overrun). */
	std::string received, flags;
	void collect()
	{
		received.clear();
		flags.clear();
		for (struct tty_buffer *tb = state.port.buf.head; tb; tb = tb->next) {
			u8 *data = tty_buffer_data(tb);
			for (int i = 0; i < tb->used; i++) {
				received += (char)data[i];
				u8 f = (tb->flags & TTYB_FLAGS_OMITTED) ? TTY_NORMAL : data[tb->size + i];
				flags += f == TTY_NORMAL ? 'n' : f == TTY_BREAK ? 'b' : f == TTY_PARITY ? 'p' : f == TTY_FRAME ? 'f' : 'o';
			}
		}
	}
};

/* The flip-buffer flush is a work item: kept queued, so the test reads
 * the buffers themselves. */
int flip_pushes;
extern "C" bool queue_work_on(int, struct workqueue *, struct work_item *)
{
	flip_pushes++;
	return true;
}

/* A termios record with the given control flags and the standard rest. */
inline struct ktermios termios_with(u32 cflag, u32 iflag = 0)
{
	struct ktermios t = tty_std_termios;
	t.c_cflag = cflag;
	t.c_iflag = iflag;
	return t;
}
