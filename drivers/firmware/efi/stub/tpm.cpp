/* Firmware-only data published as configuration tables for the kernel: the
 * TPM's measured-boot event log and fresh random bytes.  Best-effort: no
 * failure here stops the boot. */
#include "efistub.h"
#include <vemar/string.h>

namespace {

constexpr u32 TCG_PCR_EVENT_HEADER = 32; /* PCR, type, SHA-1 digest, event size */
constexpr u32 EV_NO_ACTION = 3;

u16 get_u16(const u8 *p)
{
	u16 v;
	memcpy(&v, p, sizeof(v));
	return v;
}
u32 get_u32(const u8 *p)
{
	u32 v;
	memcpy(&v, p, sizeof(v));
	return v;
}

/* The 12-byte header of the table the kernel reads. */
struct tpm_log_table {
	u32 size;
	u32 final_events_preboot_size;
	u8 version;
	u8 log[];
} __attribute__((packed));
static_assert(sizeof(tpm_log_table) == 9);

} // namespace

u32 stub_tpm_event_size(const void *event, const void *log_start)
{
	const u8 *ev = (const u8 *)event;
	const u8 *id_event = (const u8 *)log_start;
	/* The log's first event announces the digest algorithms and sizes. */
	if (get_u32(id_event) != 0 || get_u32(id_event + 4) != EV_NO_ACTION)
		return 0;
	for (int i = 0; i < 20; i++)
		if (id_event[8 + i])
			return 0;
	const u8 *id_data = id_event + TCG_PCR_EVENT_HEADER;
	static const char signature[16] = "Spec ID Event03";
	if (memcmp(id_data, signature, 16) != 0)
		return 0;
	/* Signature, platform class, versions, uintn size, then the count. */
	u32 nr_algs = get_u32(id_data + 24);
	const u8 *algs = id_data + 28;

	u32 count = get_u32(ev + 8);
	if (nr_algs == 0 || count != nr_algs)
		return 0;
	const u8 *p = ev + 12;
	for (u32 i = 0; i < count; i++) {
		u16 alg = get_u16(p);
		bool found = false;
		for (u32 j = 0; j < nr_algs; j++) {
			if (get_u16(algs + j * 4) == alg) {
				p += 2 + get_u16(algs + j * 4 + 2);
				found = true;
				break;
			}
		}
		if (!found)
			return 0;
	}
	u32 event_size = get_u32(p);
	p += 4 + event_size;
	if (get_u32(ev + 4) == 0 && event_size == 0)
		return 0;
	return (u32)(p - ev);
}

void stub_install_tpm_log(void)
{
	static const efi_guid_t tcg2_guid = EFI_TCG2_PROTOCOL_GUID;
	static const efi_guid_t log_guid = VEMAR_EFI_TPM_EVENT_LOG_GUID;
	static const efi_guid_t final_guid = EFI_TCG2_FINAL_EVENTS_TABLE_GUID;
	efi_tcg2_protocol_t *tcg2;
	if (stub_bs()->locate_protocol(&tcg2_guid, nullptr, (void **)&tcg2) != EFI_SUCCESS)
		return;

	efi_physical_addr_t log_location = 0, log_last = 0;
	bool truncated = false;
	u32 version = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
	efi_status_t status = tcg2->get_event_log(tcg2, version, &log_location, &log_last, &truncated);
	if (status != EFI_SUCCESS || !log_location) {
		version = EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2;
		log_location = log_last = 0;
		status = tcg2->get_event_log(tcg2, version, &log_location, &log_last, &truncated);
		if (status != EFI_SUCCESS || !log_location)
			return;
	}

	unsigned long log_size = 0;
	if (log_last) {
		const u8 *last = (const u8 *)(uintptr_t)log_last;
		if (version == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2)
			log_size = log_last + TCG_PCR_EVENT_HEADER + get_u32(last + 28) - log_location;
		else
			log_size = log_last + stub_tpm_event_size(last, (void *)(uintptr_t)log_location) - log_location;
	}

	tpm_log_table *table;
	if (stub_bs()->allocate_pool(EFI_LOADER_DATA, 12 + log_size, (void **)&table) != EFI_SUCCESS) {
		stub_err("Unable to allocate memory for event log\n");
		return;
	}

	u32 final_size = 0;
	if (version == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) {
		const u8 *final_tbl = (const u8 *)stub_get_config_table(&final_guid);
		if (final_tbl) {
			u64 n;
			memcpy(&n, final_tbl + 8, sizeof(n));
			const u8 *ev = final_tbl + 16;
			for (u64 i = 0; i < n; i++) {
				u32 sz = stub_tpm_event_size(ev + final_size, (void *)(uintptr_t)log_location);
				final_size += sz;
			}
		}
	}

	memset(table, 0, 12 + log_size);
	table->size = (u32)log_size;
	table->final_events_preboot_size = final_size;
	table->version = (u8)version;
	memcpy(table->log, (void *)(uintptr_t)log_location, log_size);
	if (stub_bs()->install_configuration_table(&log_guid, table) != EFI_SUCCESS)
		stub_bs()->free_pool(table);
}

efi_status_t stub_install_random_seed(void)
{
	static const efi_guid_t rng_proto = EFI_RNG_PROTOCOL_GUID;
	static const efi_guid_t rng_raw = EFI_RNG_ALGORITHM_RAW;
	static const efi_guid_t seed_guid = VEMAR_EFI_RANDOM_SEED_TABLE_GUID;
	constexpr unsigned long SEED_BYTES = 32;
	efi_rng_protocol_t *rng;
	efi_status_t status = stub_bs()->locate_protocol(&rng_proto, nullptr, (void **)&rng);
	if (status != EFI_SUCCESS)
		return status;
	u8 *seed;
	status = stub_bs()->allocate_pool(EFI_RUNTIME_SERVICES_DATA, 4 + SEED_BYTES, (void **)&seed);
	if (status != EFI_SUCCESS)
		return status;
	status = rng->get_rng(rng, &rng_raw, SEED_BYTES, seed + 4);
	if (status == EFI_UNSUPPORTED)
		status = rng->get_rng(rng, nullptr, SEED_BYTES, seed + 4);
	if (status == EFI_SUCCESS) {
		u32 size = SEED_BYTES;
		memcpy(seed, &size, sizeof(size));
		status = stub_bs()->install_configuration_table(&seed_guid, seed);
		if (status == EFI_SUCCESS)
			return status;
	}
	stub_bs()->free_pool(seed);
	return status;
}
