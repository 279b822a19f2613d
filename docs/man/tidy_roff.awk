# Tidies the roff that scdoc writes so that mandoc -T lint finds nothing to say: trailing
# blanks go, paragraph macros that open nothing (right after a heading, before the end of an
# indented block or another paragraph) are dropped, and text lines longer than 80 bytes are
# broken at a blank, which filled text reads as the same blank.
# Usage: awk -f tidy_roff.awk page.roff > page.N

function flush_pending() {
  if (pending_paragraph) {
    print ".P"
    pending_paragraph = 0
  }
}

function emit_text(line,    cut, head) {
  while (length(line) > 80) {
    cut = 0
    for (i = 80; i > 1; i--) {
      if (substr(line, i, 1) == " ") {
        cut = i
        break
      }
    }
    if (cut == 0)
      break
    head = substr(line, 1, cut - 1)
    line = substr(line, cut + 1)
    print head
    # A continuation must not be read as a control line.
    if (line ~ /^[.']/)
      line = "\\&" line
  }
  print line
}

{
  sub(/[ \t]+$/, "")
  if ($0 == ".P" || $0 == ".PP") {
    # Kept only if text follows before the next heading or block end.
    if (last != ".SH" && last != ".SS")
      pending_paragraph = 1
    next
  }
  if ($0 ~ /^\.(SH|SS|RE|TH)( |$)/) {
    pending_paragraph = 0
  } else {
    flush_pending()
  }
  split($0, word, " ")
  last = word[1]
  if ($0 ~ /^[.']/)
    print
  else
    emit_text($0)
}
