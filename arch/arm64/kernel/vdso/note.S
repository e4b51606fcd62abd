/* The vDSO's notes: the kernel version code, and an empty string under
 * type 0x100, both with owner "Vemar". */

	.macro vemar_note type, name_len
	.balign 4
	.long \name_len
	.long 2f - 1f
	.long \type
	.asciz "Vemar"
	.balign 4
1:
	.endm

	.section .note.Vemar, "a"
	vemar_note 0, 6
	.long VEMAR_VERSION_CODE
2:
	vemar_note 0x100, 6
	.byte 0
2:
	.balign 4
