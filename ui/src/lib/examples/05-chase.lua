-- @params: [{"id":"speed","name":"Speed","param_type":{"type":"Float","config":{"default":1,"min":0.1,"max":5,"step":0.1}},"automatable":true},{"id":"size","name":"Trail Size","param_type":{"type":"Float","config":{"default":5,"min":1,"max":20,"step":0.5}},"automatable":true}]
-- A moving point of light

-- The defaults while the slot holds no values; its values replace them on every frame.
param_speed = param_speed or 1
param_size = param_size or 5

function render()
  local n = max(1, led_count)
  local head = fmod(time * param_speed * n * 0.5, n)
  for i = 0, led_count - 1 do
    local behind = fmod(head - i, n)
    local value = 0
    if behind < param_size then value = 1 - behind / param_size end
    set_led_hsv(i, 190, 0.8, value)
  end
end
