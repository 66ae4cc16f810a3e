# The fuzz targets, and the longest input of each: a record's worth of bytes and more for the
# host record, room for a small sound file, a line of text for the parsers and the command
# line. Sourced by fuzz/run and fuzz/grow.
targets=(fuzz_key_script fuzz_snapshot_list fuzz_signal fuzz_host_record fuzz_pcx
         fuzz_sound_file fuzz_options fuzz_sound_stream)
declare -A max_len=(
  [fuzz_key_script]=512 [fuzz_snapshot_list]=512 [fuzz_signal]=256
  [fuzz_host_record]=8192 [fuzz_pcx]=4096 [fuzz_sound_file]=8192 [fuzz_options]=512
  [fuzz_sound_stream]=8192
)
