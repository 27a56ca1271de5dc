locals {
  a = [for x in var.l : x if x > 0]
  m = { for k, v in var.m : k => v... }
  s = "%{ if a }${b}%{ else }c%{ endif }"
  h = <<-EOT
    hi ${x}
    EOT
  t = a.b[*].c.*.d
  f = f(1, 2, [3]...)
  c = a ? -1 : !b && c || d == e
}
/* x */
// y
b { a = 1 }
