/* Memory-region ids: one allocator for the whole system, so ids stay
 * unique across every kind of region. */
#include <vemar/memregion.h>
#include <vemar/idr.h>
#include <vemar/kernel.h>

namespace {
DEFINE_IDA(memregion_ids);
} // namespace

extern "C" {

int memregion_alloc(gfp_t gfp)
{
	return ida_alloc_range(&memregion_ids, 0, INT_MAX, gfp);
}

void memregion_free(int id)
{
	ida_free(&memregion_ids, (unsigned int)id);
}

} // extern "C"
