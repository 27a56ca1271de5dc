variable "tag" {
  type    = string
  default = "7.2.4"
}

job "J" {
  group "G" {
    task "T" {
      driver = "docker"
      config {
        image = "redis:${var.tag}"
      }
    }
    task "U" {
      driver = "podman"
      config {
        image = "${var.a}/x:${var.b}"
      }
    }
  }
}
