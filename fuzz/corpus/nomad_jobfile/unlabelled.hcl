job {
  group "g.h" {
    task "t" {
      driver = docker
      config { image = "x@sha256:00" }
    }
  }
}
