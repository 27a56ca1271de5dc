// The texts of the policy skeleton.

#include <string>

#include "pkg/core/scaffold/scaffold.hpp"

namespace korvatine::core::scaffold {

namespace {

const char* const kPartialNote = R"(# Files whose names begin with an underscore are partial configuration templates:
# they are included into the other manifests of this directory and are not
# standalone documents, unless they begin with a document separator ("---") and
# hold every required field.
)";

// The SCM and request action of one forge, rendered only when the values
// enable the SCM and name this kind.
std::string partial(const std::string& kind, const std::string& actionKind, bool withURL, bool github) {
  std::string s = kPartialNote;
  s += "#{{ if and .scm.enabled (eq .scm.kind \"" + kind + "\") }}\n";
  if (github) s += "#{{ $github := splitList \"/\" (env \"GITHUB_REPOSITORY\") }}\n";
  s += "actions:\n"
       "  default:\n"
       "    kind: " + actionKind + "\n"
       "    scmid: default\n";
  if (github) {
    s += "    spec:\n"
         "      mergemethod: squash\n"
         "#{{ if .automerge }}\n"
         "      automerge: true\n"
         "#{{ end }}\n"
         "#{{ if .labels }}\n"
         "      labels:\n"
         "#{{ range .labels }}\n"
         "        - '{{ . }}'\n"
         "#{{ end }}\n"
         "#{{ end }}\n";
  }
  s += "\n"
       "scms:\n"
       "  default:\n"
       "    kind: " + kind + "\n"
       "    spec:\n";
  // Template actions stay inside quoted scalars or comments, so the file is
  // valid YAML before it is rendered.
  if (github) {
    s += "      owner: '{{ default (first $github) .scm.owner }}'\n"
         "      repository: '{{ if gt (len $github) 1 }}{{ default (index $github 1) .scm.repository }}"
         "{{ else }}{{ default \"\" .scm.repository }}{{ end }}'\n"
         "      username: '{{ default (env \"GITHUB_ACTOR\") .scm.username }}'\n";
  } else {
    s += "      owner: '{{ default \"\" .scm.owner }}'\n"
         "      repository: '{{ default \"\" .scm.repository }}'\n"
         "      username: '{{ default \"\" .scm.username }}'\n";
  }
  s += "      token: '{{ if .scm.token }}{{ .scm.token }}{{ else if .scm.env_token }}{{ env .scm.env_token }}{{ end }}'\n";
  for (const char* key : {"branch", "user", "email"}) {
    s += std::string("#{{ if .scm.") + key + " }}\n";
    s += std::string("      ") + key + ": '{{ .scm." + key + " }}'\n";
    s += "#{{ end }}\n";
  }
  if (withURL) {
    s += "#{{ if .scm.url }}\n"
         "      url: '{{ .scm.url }}'\n"
         "#{{ end }}\n";
  }
  if (github) {
    s += "#{{ if .scm.commitusingapi }}\n"
         "      commitusingapi: true\n"
         "#{{ end }}\n";
  }
  s += "#{{ end }}\n";
  return s;
}

const char* const kExample = R"(# An example pipeline: it updates the container image of Korvatine itself that a
# Dockerfile refers to. Adjust it to what your policy updates, or replace it.
name: Update the Korvatine container image in the Dockerfile

# The pipeline id identifies this pipeline across runs (for example to find the
# pull request it opened before).
pipelineid: korvatine_dockerimage

sources:
  default:
    name: Get the latest Korvatine container image version
    kind: dockerimage
    spec:
      image: ghcr.io/korvatine/korvatine
      versionfilter:
        kind: semver
        pattern: "*"

targets:
  default:
    name: Update the Korvatine container image version in the Dockerfile
    kind: Dockerfile
#{{ if .scm.enabled }}
    scmid: default
#{{ end }}
    spec:
      file: Dockerfile
      instruction:
        keyword: FROM
        matcher: ghcr.io/korvatine/korvatine
)";

const char* const kValues = R"(# Default values used when the manifests of this policy are rendered.
# Edit them here, or override them at run time with more values files
# ("--values").
scm:
  # When false, no pull request is opened and nothing is pushed.
  enabled: true
  # The SCM kind, in lower case: github, gitlab, gitea, bitbucket or stash.
  kind: github
  # The name of the environment variable that holds the token.
  env_token: "GITHUB_TOKEN"
  # A token written here works too, but never keep tokens in files under
  # version control.
  # token: "<a token>"
  # owner: "<owner or organization>"
  # repository: "<repository>"
  # username: "<user name>"
  # user: "<commit author>"
  # email: "<commit author email>"
  # branch: "main"
  limit: 3

# Set scm.enabled to false to disable the SCM, for example for local dry runs.
)";

const char* const kReadme = R"(# Korvatine policy

This directory is a scaffold bundle: the starting point of a reusable Korvatine
policy that you publish to an OCI registry and run from there.

## Requirements

* The `korvatine` command.
* Access to an OCI registry; the examples below name it with the environment
  variable `OCI_REGISTRY`.
* Optionally a container client (such as `docker`) to log in to the registry.

## What to adapt

* `Policy.yaml`: the metadata of the policy; its `version` is the tag the
  policy is published under.
* `values.yaml`: the default values of the policy.
* The manifests in `korvatine.d`.

## Use it

Show the policy locally, or from the registry:

    korvatine manifest show --config korvatine.d --values values.yaml
    korvatine manifest show "$OCI_REGISTRY/policy"

See what it would change, then apply it:

    korvatine diff --config korvatine.d --values values.yaml
    korvatine apply --config korvatine.d --values values.yaml

Values files given at run time override the defaults the bundle carries.

## Publish it

Log in to the registry with a container client; Korvatine reads the
credentials it stores:

    docker login "$OCI_REGISTRY"

Then publish the policy. The `version` field of `Policy.yaml` sets the tag it
is published under:

    korvatine manifest push \
      --config korvatine.d \
      --values values.yaml \
      --policy Policy.yaml \
      --tag "$OCI_REGISTRY/policy" \
      .

## Documentation

See the Korvatine documentation for manifests, policies and compose files.

## Contributing

Describe here how others contribute to this policy.
)";

const char* const kChangelog = R"(# CHANGELOG

## 0.1.0

* Initial release
)";

const char* const kPolicyTemplate = R"(# This file holds the metadata of a Korvatine policy.
#
# Fields:
#   authors        (optional) people or teams responsible for the policy, for example:
#                    - "Jane Doe <jane@example.com>"
#                    - "Platform team"
#   url            (optional) the web page of the policy
#   documentation  (optional) extended documentation or usage examples
#   source         (optional) the repository that holds the policy's source
#   version        (recommended) the version of the policy; semantic versioning is preferred
#   vendor         (optional) the organisation or maintainer
#   licenses       (recommended) licence identifiers; SPDX identifiers are preferred
#   description    (recommended) a short summary, over several lines as a literal block

# The people or teams responsible for the policy
authors:
{{- range .Authors }}
  - {{ . }}
{{- end }}
# The web page of the policy
url: {{ .URL }}
# Extended documentation or usage examples
documentation: {{ .Documentation }}
# The repository that holds the policy's source
source: {{ .Source }}
# The version of the policy
version: {{ .Version }}
# The organisation or maintainer
vendor: {{ .Vendor }}
# The licences of the policy
licenses:
  - "{{ .License }}"
# A short description of the policy
description: |
  {{ .Description }}
)";

}  // namespace

const std::vector<File>& Files() {
  static const std::vector<File> files{
      {"korvatine.d/_scm.bitbucket.yaml", partial("bitbucket", "bitbucket/pullrequest", false, false)},
      {"korvatine.d/_scm.github.yaml", partial("github", "github/pullrequest", true, true)},
      {"korvatine.d/_scm.gitea.yaml", partial("gitea", "gitea/pullrequest", true, false)},
      {"korvatine.d/_scm.gitlab.yaml", partial("gitlab", "gitlab/mergerequest", true, false)},
      {"korvatine.d/_scm.stash.yaml", partial("stash", "stash/pullrequest", true, false)},
      {"korvatine.d/default.example.yaml", kExample},
      {"values.yaml", kValues},
      {"README.md", kReadme},
      {"CHANGELOG.md", kChangelog},
  };
  return files;
}

const std::string& PolicyTemplate() {
  static const std::string t = kPolicyTemplate;
  return t;
}

}  // namespace korvatine::core::scaffold
