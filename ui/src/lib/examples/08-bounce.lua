-- @params: [{"id":"gravity","name":"Gravity","param_type":{"type":"Float","config":{"default":40,"min":10,"max":120,"step":1}},"automatable":true},{"id":"hue","name":"Hue","param_type":{"type":"Float","config":{"default":30,"min":0,"max":360,"step":1}},"automatable":true}]
-- A ball bouncing under gravity

-- The defaults while the slot holds no values; its values replace them on every frame.
param_gravity = param_gravity or 40
param_hue = param_hue or 30

function render()
  local height = max(1, led_count - 1)
  -- Dropped from the top: it reaches the floor and comes back up in one period.
  local launch = sqrt(2 * param_gravity * height)
  local period = 2 * launch / param_gravity
  local t = fmod(time + period / 2, period)
  local ball = launch * t - 0.5 * param_gravity * t * t
  for i = 0, led_count - 1 do
    local value = clamp(1 - abs(i - ball) / 1.5, 0, 1)
    set_led_hsv(i, param_hue, 1, value)
  end
end
