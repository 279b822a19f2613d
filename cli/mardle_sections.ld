/* Where mardle's read-only data goes, for lld (cli/CMakeLists.txt): the exception tables after
   the read-only data, not before it, whichever object the link meets first. The strings and
   tables a call reads sit at the start of .rodata; 24 KiB of tables in front of them pushed
   them over into another 64 KiB of the file, which the kernel maps as a whole on a fault. */
SECTIONS {
  .gcc_except_table : { *(.gcc_except_table .gcc_except_table.*) }
} INSERT AFTER .rodata;
