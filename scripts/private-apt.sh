# shellcheck shell=bash
# Sourced with apt_dir set: apt-get options that give it a list of sources,
# package lists and a download cache of its own under $apt_dir, so the
# system's apt set-up is never changed.
private_apt=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=-"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Sandbox::User=root"
)
