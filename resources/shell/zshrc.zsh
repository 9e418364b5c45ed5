# Zenk's zsh additions, sourced from ~/.zshrc after the nvm lines:
# switch Node releases automatically in folders that carry an .nvmrc file.
autoload -U add-zsh-hook 2>/dev/null || return 0

zenk_load_nvmrc() {
  (( $+functions[nvm] )) || return 0
  local nvmrc_path
  nvmrc_path="$(pwd)/.nvmrc"
  if [[ -f "$nvmrc_path" ]]; then
    local wanted
    wanted="$(<"$nvmrc_path")"
    if [[ "$(nvm version "$wanted")" != "N/A" ]]; then
      nvm use "$wanted" >/dev/null
    fi
  fi
}

add-zsh-hook chpwd zenk_load_nvmrc
zenk_load_nvmrc
