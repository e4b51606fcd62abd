/* tmpfs, the memory file system (mm/shmem.cpp): the file-system type, the
 * internal mount and the unnamed files it gives kernel users and shared
 * anonymous mappings. */
#pragma once

#include <vemar/fs.h>
#include <vemar/mm_space.h>

struct vfsmount;

__BEGIN_DECLS
extern struct fs_type shmem_fs_type;
extern struct vfsmount *shm_mnt;
extern const struct address_space_operations shmem_aops;
extern const struct vm_operations_struct shmem_vm_ops;

void shmem_init(void);
int shmem_init_fs_context(struct fs_context *fc);
bool shmem_mapping(struct address_space *mapping);
bool vma_is_shmem(struct vm_area_struct *vma);
void shmem_truncate_range(struct inode *inode, loff_t lstart, loff_t lend);
struct file *shmem_file_setup(const char *name, loff_t size, unsigned long flags);
struct file *shmem_kernel_file_setup(const char *name, loff_t size, unsigned long flags);
struct file *shmem_file_setup_with_mnt(struct vfsmount *mnt, const char *name, loff_t size, unsigned long flags);
int shmem_zero_setup(struct vm_area_struct *vma);
__END_DECLS
