terraform {
  required_version = ">= 1.0"
  backend "s3" {
    bucket = "b"
  }
}
resource "aws_instance" "web" {
  ami = "ami-1" # c
  instance_type = "t2.micro"
}
