locals {
  ver = "1.2.3"
  src = "git::https://h/r.git//vpc?ref=v${local.ver}"
  n = [for i, x in [1, 2] : x * i if x > 0]
  o = {for k, v in {a = 1} : k => v...}
}
terraform {
  source = "git::https://h/r.git//vpc?ref=v${local.ver}"
}
