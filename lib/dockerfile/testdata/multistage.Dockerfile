# syntax=docker/dockerfile:1.7

# Build stage
ARG GO_VERSION=1.22
FROM --platform=$BUILDPLATFORM golang:${GO_VERSION}-alpine AS build
WORKDIR /src
COPY --link go.mod go.sum ./
RUN --mount=type=cache,target=/root/.cache/go-build \
    go mod download && \
    # fetch once
    go build -o /out/app ./cmd/app

FROM gcr.io/distroless/static:nonroot
LABEL org.opencontainers.image.title="app" \
      org.opencontainers.image.version="1.0.0"
ENV PORT 8080
COPY --from=build /out/app /app
ONBUILD RUN echo "child image"
HEALTHCHECK --interval=30s CMD ["/app", "health"]
ENTRYPOINT ["/app"]
CMD ["serve", "--port", "8080"]
